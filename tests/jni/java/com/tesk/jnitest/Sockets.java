package com.tesk.jnitest;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

// This process's TCP connections as the kernel lists them (/proc): what a
// binding's connections are checked against.
final class Sockets {
  private Sockets() {}

  // Connections of this process to `port` (on any address) that are
  // established.
  static int established(int port) throws IOException {
    Set<String> own = new HashSet<>();
    try (DirectoryStream<Path> fds = Files.newDirectoryStream(Paths.get("/proc/self/fd"))) {
      for (Path fd : fds) {
        try {
          String target = Files.readSymbolicLink(fd).toString();
          if (target.startsWith("socket:[")) own.add(target.substring(8, target.length() - 1));
        } catch (IOException closedMeanwhile) {
          // The descriptor of the listing itself, or one closed since.
        }
      }
    }
    int count = 0;
    for (String table : new String[] {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
      List<String> lines = Files.readAllLines(Paths.get(table));
      for (String line : lines.subList(1, lines.size())) {
        // sl local remote state ... uid timeout inode
        String[] fields = line.trim().split("\\s+");
        String remote = fields[2];
        int remotePort = Integer.parseInt(remote.substring(remote.indexOf(':') + 1), 16);
        if (remotePort == port && fields[3].equals("01") && own.contains(fields[9])) ++count;
      }
    }
    return count;
  }
}
