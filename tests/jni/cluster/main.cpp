// tesk_jni_cluster: the simulated cluster of the JVM tests, in a process of
// its own so that the JVM holds one copy of the library (the shipped
// libTeskClient.so) and nothing else of it. Commands come one a line on
// standard input and are answered one a line, "ok ..." or "error ...", on
// the standard output it started with; everything else the process writes
// goes to standard error. The end of the input stops the cluster.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "command_line.h"

using namespace tesk::jnitest;

int main() {
  const int replies = dup(1);
  dup2(2, 1);
  FILE *out = fdopen(replies, "w");
  if (out == nullptr) return 1;
  CommandTable table;
  AddClusterCommands(&table);
  AddNamespaceCommands(&table);
  AddStoreCommands(&table);
  AddTableCommands(&table);
  AddStreamCommands(&table);
  Session session;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> tokens = SplitLine(line);
    if (tokens.empty()) continue;
    const std::string name = tokens.front();
    tokens.erase(tokens.begin());
    std::string answer;
    const auto found = table.find(name);
    if (found == table.end()) {
      answer = "error unknown command " + name;
    } else {
      try {
        Reply reply;
        found->second(session, Args(tokens), &reply);
        answer = reply.line();
      } catch (const CommandError &error) {
        answer = std::string("error ") + error.what();
      }
    }
    for (char &c : answer) {
      if (c == '\n') c = ' ';
    }
    fprintf(out, "%s\n", answer.c_str());
    fflush(out);
    if (name == "stop") break;
  }
  if (session.cluster) session.cluster->Stop();
  return 0;
}
