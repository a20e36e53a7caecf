// Text of an error number as the client prints it in failure lines: the
// names of the secondary-index codes (33001 to 33009), the client's own
// texts for its own codes, the platform's errno text otherwise ("Unknown
// error" beyond the Linux numbers). The sign is ignored. The text is static.
#pragma once

namespace tesk {

const char *ApiCommonErrorString(long long error);

}  // namespace tesk
