// The dispatcher slot each asynchronous file-server call was submitted
// from: the call's completion is handed back to that slot, so that a
// caller on a slot finds its completions there and never on an RPC thread
// or a worker. Kept beside the call records (by address) from submission
// to completion.
#pragma once

namespace tesk {

struct AsyncFileServerRequest;

// Notes the calling thread's slot (0 for a thread without one).
void NoteSubmittingSlot(const AsyncFileServerRequest *request);
// Runs the finished call's callback on its submitting slot: here when that
// is this thread's slot or when it had none (the callback's result), else
// queued to that slot (0).
int CompleteOnSubmittingSlot(AsyncFileServerRequest *request);

}  // namespace tesk
