// keyFileKey: the AES-256 key that protects the payload of ticket files and
// key files. It is a setting of the installation: TESK_KEYFILE_KEY holds it
// as 64 hexadecimal digits; when unset, the installation default applies.
// Every writer and reader of the same files (the platform's tools included)
// must use the same value. The key is never logged.
#pragma once

namespace tesk {

// Copies the 32 key bytes into `out`; false (after an error line naming the
// variable, not its value) when the setting is malformed: then no ticket or
// key file can be read or written.
bool KeyFileKey(unsigned char out[32]);

// Forgets the value read, so that the next use reads the setting again
// (tests, and a site that changes the setting before the first use).
void ReloadKeyFileKeySetting();

}  // namespace tesk
