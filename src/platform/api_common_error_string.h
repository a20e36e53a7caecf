// Text of an error number as the client prints it in failure lines: the
// client's own texts for its own codes, the platform's text otherwise. The
// sign is ignored.
#pragma once

namespace tesk {

const char *ApiCommonErrorString(long long error);

}  // namespace tesk
