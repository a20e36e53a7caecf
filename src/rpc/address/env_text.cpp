/*
 * Copies a text into a fixed buffer without its white space; the length cut comes first, so
 * dropped spaces count toward it.
 */
#include "rpc/address/env_text.h"

#include <cctype>
#include <cstring>

namespace tesk {

void CopyWithoutSpaces(const char *text, char (&buffer)[kEnvTextSize]) {
  if (text == nullptr) text = "";
  size_t length = strnlen(text, kEnvTextSize - 1);
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    if (!isspace(static_cast<unsigned char>(text[i]))) buffer[out++] = text[i];
  }
  buffer[out] = '\0';
}

}  // namespace tesk
