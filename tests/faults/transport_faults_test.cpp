// A writer and a reader through hdfs* while the file server answers one
// call of the write or read procedures with a transport fault. Faults the
// client retries (the write is an update: the server is reported to the
// location server, which keeps it while it answers, and the write is sent
// again; a read drops the server and reads again) complete the call, and
// the bytes read back exactly through a fresh client. A status the client
// does not retry is reported as the failure by the flush and the close.
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>

#include "fault_fixture.h"

namespace tesk {
namespace testing_faults {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

constexpr uint16_t kWriteProcs[] = {23, 123};
constexpr uint16_t kReadProcs[] = {22, 122};

struct FaultCase {
  const char *name;
  Outcome outcome;
};

// Faults that end a call at once (the connection goes or the reply cannot
// be read) and faults that leave it waiting for its time-out.
const FaultCase kFaults[] = {
    {"closed connection", Outcome::Of(Fault::kCloseConnection)},
    {"cut frame", Outcome::Of(Fault::kCutFrame)},
    {"garbled reply", Outcome::Of(Fault::kGarbledBody)},
    {"wrong sequence number", Outcome::Of(Fault::kWrongSeqNo)},
    {"wrong call id", Outcome::Of(Fault::kWrongCallId)},
    {"no answer", Outcome::Of(Fault::kNoAnswer)},
    {"late answer", Outcome::Delay(20000)},
    {"old epoch", Outcome::Of(Fault::kOldEpoch)},
    {"another peer identity", Outcome::Of(Fault::kPeerIdChange)},
};

size_t Calls(testcluster::Switchboard &board, const uint16_t (&procs)[2]) {
  return board.Count(kFileServer, procs[0]) + board.Count(kFileServer, procs[1]);
}

// Waits for `call` to end. A call waiting for an answer that does not come
// is let go by moving the clock past its time-out whenever it has made no
// new request for a while (the fault's request is the first).
template <typename Result>
Result Finish(std::future<Result> &call, testcluster::Switchboard &board,
              const uint16_t (&procs)[2]) {
  size_t seen = 0;
  while (call.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    const size_t now = Calls(board, procs);
    if (now > 0 && now == seen) PassOneTimeOut();
    seen = now;
  }
  return call.get();
}

class TransportFaultTest : public FaultTest {};

TEST_F(TransportFaultTest, AWriteCompletesAfterEachFaultAndReadsBackExactly) {
  int n = 0;
  for (const FaultCase &c : kFaults) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/w" + std::to_string(++n);
    const std::string data = Pattern(200000, n);
    hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
    ASSERT_NE(file, nullptr) << errno;
    board().Reset();
    for (uint16_t proc : kWriteProcs) board().Script(kFileServer, proc, {c.outcome});
    ASSERT_EQ(hdfsWrite(fs_, file, data.data(), static_cast<tSize>(data.size())),
              static_cast<tSize>(data.size()));
    auto flushed = std::async(std::launch::async, [&] {
      return hdfsFlush(fs_, file) == 0 ? 0 : errno;
    });
    const int flushError = Finish(flushed, board(), kWriteProcs);
    const int closed = hdfsCloseFile(fs_, file);
    const int closeError = errno;
    std::string back;
    const bool read = ReadThroughFreshClient(path, &back);
    EXPECT_EQ(flushError, 0);
    EXPECT_GE(Calls(board(), kWriteProcs), 2u) << "the faulted write was sent again";
    EXPECT_EQ(closed, 0) << closeError;
    EXPECT_TRUE(read);
    EXPECT_TRUE(back == data) << back.size() << " bytes read back of " << data.size();
  }
}

TEST_F(TransportFaultTest, AReadCompletesAfterEachFaultWithTheWrittenBytes) {
  const std::string path = dir_ + "/r";
  const std::string data = Pattern(300000, 7);
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  ASSERT_EQ(hdfsWrite(fs_, file, data.data(), static_cast<tSize>(data.size())),
            static_cast<tSize>(data.size()));
  ASSERT_EQ(hdfsCloseFile(fs_, file), 0) << errno;
  for (const FaultCase &c : kFaults) {
    SCOPED_TRACE(c.name);
    // A fresh client, so that no cached page hides the fault.
    hdfsFS reader = hdfsConnectNewInstance("default", 0);
    ASSERT_NE(reader, nullptr) << errno;
    hdfsFile in = hdfsOpenFile(reader, path.c_str(), O_RDONLY, 0, 0, 0);
    ASSERT_NE(in, nullptr) << errno;
    board().Reset();
    for (uint16_t proc : kReadProcs) board().Script(kFileServer, proc, {c.outcome});
    std::string out(data.size(), '\0');
    int error = 0;
    auto read = std::async(std::launch::async, [&] {
      const tSize n = hdfsPread(reader, in, 0, &out[0], static_cast<tSize>(out.size()));
      error = errno;
      return n;
    });
    EXPECT_EQ(Finish(read, board(), kReadProcs), static_cast<tSize>(data.size())) << error;
    EXPECT_TRUE(out == data);
    EXPECT_EQ(hdfsCloseFile(reader, in), 0);
    EXPECT_EQ(hdfsDisconnect(reader), 0);
  }
}

TEST_F(TransportFaultTest, AStatusTheClientDoesNotRetryFailsTheFlushAndTheClose) {
  const std::string path = dir_ + "/refused";
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  const std::string data = Pattern(100000, 3);
  for (uint16_t proc : kWriteProcs) board().SetStanding(kFileServer, proc, Outcome::Status(EIO));
  ASSERT_EQ(hdfsWrite(fs_, file, data.data(), static_cast<tSize>(data.size())),
            static_cast<tSize>(data.size()));
  ExpectFlushAndCloseFail(fs_, file, EIO);
}

}  // namespace
}  // namespace testing_faults
}  // namespace tesk
