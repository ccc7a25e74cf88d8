// The steps of SaveMachineState, RestoreMachineState and ForgetMachineState:
// what is recorded and how, what is put back and how, the record's end, and
// the lines that sum each up. The actions' scripts (actions/MachineState.cpp)
// read their fields and call these.
#pragma once

#include "../ProcessRunner.h"
#include "MachineStateRecord.h"
#include "Text.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ca {

// Cancel heard by Save: it stops where it is, before anything has changed.
// `toolStopped`: heard by the runner, which has logged its own line.
struct SaveCancelled {
    bool toolStopped = false;
};

// What Save has found, to be written as the record.
struct StateRecording {
    StateRecordWriter writer;
    // Entries a real run would record that a dry run could not read (the
    // pool's flag, APPCMD never asked).
    std::size_t notRead = 0;
};

// Each of ConfigureSecurity's targets and the objects of its tree, the pool
// (on 64-bit Windows) and the service, with a line for each; throws
// SaveCancelled.
void RecordState(win::MsiHandle install, const Text& installFolder, const Text& windowsFolder, ToolWatch& watch,
                 StateRecording& recording);

// Writes the record whole: ActionSucceeded, ActionFailed for a record larger
// than Restore reads (nothing has changed yet), or ActionErrorCode raised
// with the error of a write that failed.
std::uint32_t WriteStateRecord(win::MsiHandle install, const Text& record, StateRecording& recording);

// An earlier installation that neither committed nor rolled back left its
// record (or word of a start): it must never be applied for this one. When
// it cannot be deleted, raises ActionErrorCode while nothing has changed.
void DropEarlierRecord(win::MsiHandle install, const Text& record, const Text& word);

// Reads the record and puts back what it holds (`word`: the word of a
// start this installation made, deleted too), deletes it, and ends with the
// summary line.
void RollBack(win::MsiHandle install, const Text& windowsFolder, const Text& record, const Text& word,
              ToolWatch& watch);

// What a rollback did with the record's entries, for its summary line.
struct RollbackTally {
    std::size_t putBack = 0;
    std::size_t asRecorded = 0;
    std::size_t leftAlone = 0;
    std::size_t removed = 0;
    std::size_t notPutBack = 0;
    std::size_t wouldPutBack = 0;  // a dry run's
};

// Puts back every entry: the access-list entries first, target by target,
// then the pool and the service (`startedHere`: this installation started
// it). Never throws for one entry: a step that fails is logged and counted.
void PutBackState(win::MsiHandle install, const Text& windowsFolder, const std::vector<StateEntry>& entries,
                  bool startedHere, ToolWatch& watch, RollbackTally& tally);

enum class RecordEnd { Deleted, NoneThere, Kept, NotDeleted, NotRead };
// Deletes the record, with a line that says what became of it: a delete
// that answers success while the record stays (a dry run) says so.
RecordEnd EndRecord(win::MsiHandle install, const Text& record);

// The last line of each: "Rollback of the machine's state: ..." with the
// tally and the record's end; "Commit: ..." with the record's end.
void LogRollbackSummary(win::MsiHandle install, const RollbackTally& tally, const Text& record, RecordEnd end);
void LogCommitSummary(win::MsiHandle install, const Text& record, RecordEnd end);

}  // namespace ca
