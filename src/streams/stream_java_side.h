// The Java side of a stream client opened from Java, implemented by the
// JNI natives: the caller's user-information object, through which a
// thread is made to act as the caller, and, for a producer, the Java
// producer object that hears the producer's topic reports.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tesk {

class FennClient;

class StreamJavaSide {
 public:
  virtual ~StreamJavaSide() = default;
  // Resolves the user object on `client` (uid and groups are written back
  // into it): 0, -1 when it carries no user name, or the error.
  virtual int ResolveUser(FennClient *client) = 0;
  // The calling thread, attached to the Java machine when it is not, acts
  // as the Java caller on `client`: 0 or the refusal.
  virtual int SetThreadUser(FennClient *client) = 0;
  // Topics with their partition counts, reported to the Java producer.
  virtual void ReportTopics(const std::vector<std::pair<std::string, int32_t>> &topics) {
    (void)topics;
  }
};

}  // namespace tesk
