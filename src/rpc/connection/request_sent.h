// A request handed to transmission: the requests-sent figure and the
// ">Rpc" trace line, once per request whether it is written at once or
// waits for an idle connection. RPC CPU of the binding.
#pragma once

namespace tesk {

class RpcBinding;
class RpcCall;

void NoteRequestSent(RpcBinding *binding, const RpcCall &call);

}  // namespace tesk
