// Resource identifiers shared by RunAction.rc and the program.
#pragma once

// RCDATA: the package RunAction opens a session on when no --package is given.
#define RUNACTION_PACKAGE 1
