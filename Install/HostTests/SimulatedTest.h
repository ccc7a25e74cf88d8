// Fixture of the host tests: a fresh simulated Windows for every test, and
// the check that an action released every handle it acquired.
#pragma once

#include "SimulatedWindows.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace sim {
// GoogleTest prints UTF-16 texts readably.
inline void PrintTo(const Text& text, std::ostream* out) { *out << '"' << Narrow(text) << '"'; }
}  // namespace sim

// What the runner logs about each tool it starts: its command line, its
// output, how it ended, a start that failed, a capture that could not be set up.
inline bool IsRunnerLine(const sim::Text& line) {
    for (const char16_t* start : {u"The output of ", u"Starting: ", u"This Windows has no InitializeProcThreadAttributeList",
                                  u"Cancelled: ", u"Whether the processes of "})
        if (line.rfind(start, 0) == 0) return true;
    for (const sim::Text tool : {u"cacls", u"APPCMD", u"net"})
        for (const char16_t* after : {u": ", u" exited with code ", u" was still running when the wait ended",
                                      u" ended, but its exit code could not be read", u" could not be started: ",
                                      u" did not end within ", u" is stopped alone, ",
                                      u" could outlive this process: ", u" was stopped, but "})
            if (line.rfind(tool + after, 0) == 0) return true;
    return false;
}

class SimulatedTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(windows.OpenHandleCount(), 0u) << windows.OpenHandleReport();
        EXPECT_EQ(windows.hangs, 0u) << "the installation would hang there";
    }

    sim::Text Property(const sim::Text& name) const {
        const auto found = windows.properties.find(name);
        return found == windows.properties.end() ? sim::Text() : found->second;
    }
    bool HasProperty(const sim::Text& name) const { return windows.properties.count(name) != 0; }
    std::vector<sim::Text> Shown() const {
        std::vector<sim::Text> texts;
        for (const auto& message : windows.messages) texts.push_back(message.shown);
        return texts;
    }
    // The lines written to the installation log, as the installer shows them.
    std::vector<sim::Text> LogLines() const {
        std::vector<sim::Text> lines;
        for (const auto& message : windows.messages)
            if (message.type == win::InstallMessageInfo) lines.push_back(message.shown);
        return lines;
    }
    // The log lines of the action itself, without the runner's.
    std::vector<sim::Text> ActionLines() const {
        std::vector<sim::Text> lines;
        for (const auto& line : LogLines())
            if (!IsRunnerLine(line)) lines.push_back(line);
        return lines;
    }
    // Every message but the runner's log lines.
    std::size_t ActionMessageCount() const {
        std::size_t count = 0;
        for (const auto& message : windows.messages)
            count += message.type != win::InstallMessageInfo || !IsRunnerLine(message.shown);
        return count;
    }
    // The command lines of the processes that started, in order.
    std::vector<sim::Text> StartedCommandLines() const {
        std::vector<sim::Text> lines;
        for (const auto& start : windows.starts) lines.push_back(start.commandLine);
        return lines;
    }
    // The command lines given to CreateProcessW, refused starts included.
    std::vector<sim::Text> AttemptedCommandLines() const {
        std::vector<sim::Text> lines;
        for (const auto& call : windows.journal)
            if (call.function == "CreateProcessW") lines.push_back(call.argument);
        return lines;
    }
    std::vector<sim::Text> WrittenNames() const {
        std::vector<sim::Text> names;
        for (const auto& write : windows.propertyWrites) names.push_back(write.name);
        return names;
    }

    sim::Windows windows;
};
