// What each failure of ZVCONFIG means to its user, in words, and the test
// that the list's directory is there before anything is edited.
#pragma once
#include "doshost/process/failure_words.h"

struct EditorState;

// context: the run's EditorState.
void EditorFailureWords(const void* context, const HostFailure& failure, FailureLine& line);

// Ends the run with error 3, in words, when the directory that should hold
// ZV2.CFG is not there: edits made now could never be saved.
void RequireListDirectory(const EditorState& editor);
