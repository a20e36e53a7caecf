/*
 * Takes one descriptor through its life: an open TCP socket is not gone, while a pipe end and a
 * closed descriptor are, since neither refers to a socket any more.
 */
#include "rpc/connection/socket_is_gone.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tesk {
namespace {

TEST(SocketIsGone, OnlyAHandleThatIsNoSocketAnyMoreIsGone) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  EXPECT_FALSE(SocketIsGone(socket));
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  EXPECT_TRUE(SocketIsGone(pipe_ends[0]));  // reused for something else
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  close(socket);
  EXPECT_TRUE(SocketIsGone(socket));  // closed
}

}  // namespace
}  // namespace tesk
