/*
 * Routes each record to the recorder constructed last, or drops it while the pointer is null.
 */
#include "doshost/calls/call_recorder.h"

#include <utility>

static HostCallRecorder* activeRecorder = nullptr;

HostCallRecorder::HostCallRecorder() { activeRecorder = this; }
HostCallRecorder::~HostCallRecorder() {
  // A newer recorder may have taken over, and an older one's end must not silence it.
  if (activeRecorder == this) activeRecorder = nullptr;
}

bool HostCallsRecorded() { return activeRecorder != nullptr; }

void RecordHostCall(HostCallRecord record) {
  if (activeRecorder != nullptr) activeRecorder->calls.push_back(std::move(record));
}
