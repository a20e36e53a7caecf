// One line of the cluster process's protocol: a command word and its
// arguments, and the reply line. Numbers travel as decimal text, texts and
// bytes as lower-case hex ("-" for an empty one, "~" for none), so that no
// value can break a line.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "testcluster/cluster.h"

namespace tesk {
namespace jnitest {

// A command the process cannot carry out: the reply says why.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Args {
 public:
  explicit Args(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {}
  size_t size() const { return tokens_.size(); }
  int64_t Int(size_t i) const;
  bool Flag(size_t i) const { return Int(i) != 0; }
  std::string Text(size_t i) const;
  // A keyword, as it stands.
  const std::string &Word(size_t i) const { return At(i); }
  bool IsNull(size_t i) const { return At(i) == "~"; }
  // The arguments from `i` on, as texts and as they stand.
  std::vector<std::string> Texts(size_t from) const;
  std::vector<std::string> Tokens(size_t from) const {
    return std::vector<std::string>(tokens_.begin() + std::min(from, tokens_.size()),
                                    tokens_.end());
  }

 private:
  const std::string &At(size_t i) const;
  std::vector<std::string> tokens_;
};

class Reply {
 public:
  Reply &Int(int64_t value);
  Reply &Text(const std::string &bytes);
  Reply &Null();
  const std::string &line() const { return line_; }

 private:
  std::string line_ = "ok";
};

// What the commands share: the one cluster the process serves.
struct Session {
  std::unique_ptr<testcluster::Cluster> cluster;
  testcluster::Cluster &Started() const;
};

using Command = std::function<void(Session &, const Args &, Reply *)>;
using CommandTable = std::map<std::string, Command>;

std::vector<std::string> SplitLine(const std::string &line);
std::string Hex(const std::string &bytes);

// The command families (one file each).
void AddClusterCommands(CommandTable *table);
void AddNamespaceCommands(CommandTable *table);
void AddStoreCommands(CommandTable *table);
void AddTableCommands(CommandTable *table);
void AddStreamCommands(CommandTable *table);

}  // namespace jnitest
}  // namespace tesk
