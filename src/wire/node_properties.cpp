/*
 * Loads the node's properties file from the data folder under a home directory and parses it into
 * a message. A failure to build the path, open, read or parse is reported on stderr and yields a
 * message with its defaults, so callers get no separate error. Nothing is cached: each call reads
 * the file again.
 */
#include "wire/node_properties.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tesk {

namespace {

constexpr char kDefaultHome[] = "/opt/tesk";
constexpr char kDataFolder[] = "/server/data/";

// Reads exactly `size` bytes; false on an error or an early end of file.
bool ReadFully(int fd, char *data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = read(fd, data + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 means the file ended before the size the caller expected, which counts as
    // failure.
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

fs::NodeProperties ReadNodePropertiesUnder(const char *home) {
  fs::NodeProperties properties;
  const std::string &name = fs::TeskClusterDefaults::default_instance()
                                .nodepropertiesfile();
  char path[kNodePropertiesPathMax];
  int length = snprintf(path, sizeof path, "%s%s%s", home, kDataFolder,
                        name.c_str());
  // snprintf returns the length the full path needs, so a value equal to the buffer size already
  // means the text was cut.
  if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
    std::string full = std::string(home) + kDataFolder + name;
    fprintf(stderr, "error opening %s. Using default, err=%s\n", full.c_str(),
            strerror(ENAMETOOLONG));
    return properties;
  }

  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "error opening %s. Using default, err=%s\n", path,
            strerror(errno));
    return properties;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    fprintf(stderr, "stat on file %s returned error: %s. Using default", path,
            strerror(errno));
    close(fd);
    return properties;
  }
  std::string bytes(static_cast<size_t>(info.st_size), '\0');
  // An empty file or an early end sets no errno; resetting it keeps the message below from showing
  // a stale error.
  errno = 0;
  bool complete = !bytes.empty() && ReadFully(fd, bytes.data(), bytes.size());
  // Saved before close(), which may change errno.
  int read_error = errno;
  close(fd);
  if (!complete) {
    fprintf(stderr, "Could not read %s. Using default. err=%s\n", path,
            strerror(read_error));
    return properties;
  }
  if (!properties.ParseFromString(bytes)) {
    fprintf(stderr,
            "Could not parse nodeProperties. %s might be corrupted, Using "
            "default\n",
            path);
    // A failed parse can leave some fields filled, so they are cleared to return pure defaults.
    properties.Clear();
  }
  return properties;
}

fs::NodeProperties ReadNodeProperties() {
  const char *home = getenv("TESK_HOME");
  // Only an unset variable selects the default home; one set to an empty string is used as it is,
  // and the path then starts at "/server/data/".
  return ReadNodePropertiesUnder(home != nullptr ? home : kDefaultHome);
}

// Each call reads and parses the whole file, and the flag has its schema default when that fails.
bool NodePropertiesFlag1() { return ReadNodeProperties().flag1(); }

}  // namespace tesk
