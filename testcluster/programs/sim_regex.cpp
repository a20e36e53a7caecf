/*
 * Compiles a pattern into a list of states and searches text with it. Parser reads the pattern by
 * recursive descent into a tree of Node, with a null pointer meaning refusal at every level.
 * Compiler walks the tree and appends states in order, so that a state which takes a byte or
 * checks an assertion goes on to the state right after it, while splits and jumps name their
 * targets by index. Search then keeps the set of states alive at the current position and moves
 * the whole set forward one byte at a time.
 */
#include "testcluster/programs/sim_regex.h"

#include <memory>

namespace tesk {
namespace testcluster {

namespace {

using Set = std::bitset<256>;
using Op = SimRegex::Op;

constexpr int kMaxCount = 1000;  // the largest bound of "{n,m}"
constexpr int kMaxDepth = 200;   // nested groups

Set Range(int from, int to) {
  Set set;
  for (int c = from; c <= to; ++c) set.set(static_cast<size_t>(c));
  return set;
}

Set Digits() { return Range('0', '9'); }
Set WordChars() { return Range('a', 'z') | Range('A', 'Z') | Digits() | Range('_', '_'); }
Set Spaces() { return Range('\t', '\r') | Range(' ', ' '); }

bool IsWord(unsigned char c) { return WordChars().test(c); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The pattern as a tree: a byte set, nothing, a sequence, a choice, a
// repetition or an assertion.
struct Node {
  enum Kind { kSet, kEmpty, kConcat, kAlt, kRepeat, kAssert } kind = kEmpty;
  Set set;
  std::vector<std::unique_ptr<Node>> kids;
  int min = 0, max = -1;  // kRepeat; -1: no bound
  Op assertion = Op::kBegin;
};

std::unique_ptr<Node> Leaf(Node::Kind kind) {
  auto node = std::make_unique<Node>();
  node->kind = kind;
  return node;
}

std::unique_ptr<Node> SetNode(const Set &set) {
  auto node = Leaf(Node::kSet);
  node->set = set;
  return node;
}

class Parser {
 public:
  explicit Parser(std::string_view pattern) : p_(pattern) {}

  std::unique_ptr<Node> Parse() {
    std::unique_ptr<Node> root = Alternation(0);
    // A stray ")" ends the top-level alternation early, so the check that the whole pattern was
    // read is what refuses "a)".
    if (!root || i_ != p_.size()) return nullptr;
    return root;
  }

 private:
  bool AtEnd() const { return i_ >= p_.size(); }
  char Peek() const { return p_[i_]; }

  std::unique_ptr<Node> Alternation(int depth) {
    // The top level is depth 0, so 200 nested groups pass and the 201st is refused; this bounds
    // the recursion here and in Compiler::Emit.
    if (depth > kMaxDepth) return nullptr;
    auto alt = Leaf(Node::kAlt);
    for (;;) {
      std::unique_ptr<Node> branch = Sequence(depth);
      if (!branch) return nullptr;
      alt->kids.push_back(std::move(branch));
      if (AtEnd() || Peek() != '|') break;
      ++i_;
    }
    if (alt->kids.size() == 1) return std::move(alt->kids[0]);
    return alt;
  }

  // Reads items up to "|", ")" or the end and leaves that character to the caller. No items give
  // an empty kConcat that matches the empty text, as in "a|" or "()".
  std::unique_ptr<Node> Sequence(int depth) {
    auto seq = Leaf(Node::kConcat);
    while (!AtEnd() && Peek() != '|' && Peek() != ')') {
      std::unique_ptr<Node> item = Repetition(depth);
      if (!item) return nullptr;
      seq->kids.push_back(std::move(item));
    }
    return seq;
  }

  std::unique_ptr<Node> Repetition(int depth) {
    std::unique_ptr<Node> atom = Atom(depth);
    if (!atom || AtEnd()) return atom;
    int min = 0, max = -1;
    const char c = Peek();
    if (c == '*') {
      ++i_;
    } else if (c == '+') {
      min = 1;
      ++i_;
    } else if (c == '?') {
      max = 1;
      ++i_;
    } else if (c == '{') {
      if (!Bounds(&min, &max)) return nullptr;
    } else {
      return atom;
    }
    // Only a bare assertion is refused: "^*" fails, while "(^)*" passes, because a group comes
    // back from Sequence as a kConcat.
    if (atom->kind == Node::kAssert) return nullptr;  // nothing to repeat
    if (!AtEnd() && Peek() == '?') ++i_;                // lazy: the same texts match
    if (!AtEnd() && (Peek() == '*' || Peek() == '+' || Peek() == '?' || Peek() == '{')) {
      return nullptr;
    }
    auto repeat = Leaf(Node::kRepeat);
    repeat->min = min;
    repeat->max = max;
    repeat->kids.push_back(std::move(atom));
    return repeat;
  }

  // Reads decimal digits and fails when there are none. Testing the limit after each digit keeps
  // value at 10009 at most, so a long run of digits cannot overflow the int.
  bool Number(int *out) {
    const size_t start = i_;
    int value = 0;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      value = value * 10 + (Peek() - '0');
      if (value > kMaxCount) return false;
      ++i_;
    }
    *out = value;
    return i_ != start;
  }

  // "{n}", "{n,}" or "{n,m}".
  bool Bounds(int *min, int *max) {
    ++i_;
    if (!Number(min)) return false;
    *max = *min;
    if (!AtEnd() && Peek() == ',') {
      ++i_;
      *max = -1;
      if (!AtEnd() && Peek() != '}' && !Number(max)) return false;
    }
    if (AtEnd() || Peek() != '}') return false;
    ++i_;
    return *max < 0 || *min <= *max;
  }

  // Takes the character first, so the caller must have checked that one is left, as Sequence does.
  // "]" and "}" outside a class fall to the default and stand for themselves.
  std::unique_ptr<Node> Atom(int depth) {
    const char c = p_[i_++];
    switch (c) {
      case '(': {
        if (!AtEnd() && Peek() == '?') {
          // Only the group that keeps nothing; look-arounds are refused.
          if (i_ + 1 >= p_.size() || p_[i_ + 1] != ':') return nullptr;
          i_ += 2;
        }
        std::unique_ptr<Node> inner = Alternation(depth + 1);
        if (!inner || AtEnd() || Peek() != ')') return nullptr;
        ++i_;
        return inner;
      }
      case '[':
        return Class();
      case '.': {
        Set any;
        any.set();
        any.reset('\n');
        any.reset('\r');
        return SetNode(any);
      }
      case '^':
      case '$': {
        auto node = Leaf(Node::kAssert);
        node->assertion = c == '^' ? Op::kBegin : Op::kEnd;
        return node;
      }
      case '\\':
        return AtomEscape();
      case '*':
      case '+':
      case '?':
      case '{':
      case ')':
      case '|':
        return nullptr;
      default:
        return SetNode(Range(static_cast<unsigned char>(c), static_cast<unsigned char>(c)));
    }
  }

  // After a backslash, outside classes.
  std::unique_ptr<Node> AtomEscape() {
    if (AtEnd()) return nullptr;
    const char c = Peek();
    if (c == 'b' || c == 'B') {
      ++i_;
      auto node = Leaf(Node::kAssert);
      node->assertion = c == 'b' ? Op::kWordEdge : Op::kNotWordEdge;
      return node;
    }
    Set set;
    if (!CharacterEscape(false, &set)) return nullptr;
    return SetNode(set);
  }

  // A character or class escape after a backslash (inside a class "\b" is
  // the backspace).
  bool CharacterEscape(bool inClass, Set *set) {
    const char c = p_[i_++];
    auto one = [set](int value) {
      set->set(static_cast<size_t>(value));
      return true;
    };
    switch (c) {
      case 'd': *set |= Digits(); return true;
      case 'D': *set |= ~Digits(); return true;
      case 'w': *set |= WordChars(); return true;
      case 'W': *set |= ~WordChars(); return true;
      case 's': *set |= Spaces(); return true;
      case 'S': *set |= ~Spaces(); return true;
      case 't': return one('\t');
      case 'n': return one('\n');
      case 'v': return one('\v');
      case 'f': return one('\f');
      case 'r': return one('\r');
      case 'b': return inClass && one('\b');
      case '0':
        // "\0" followed by a digit would be an octal or back-reference.
        return (AtEnd() || Peek() < '0' || Peek() > '9') && one(0);
      case 'x':
      case 'u': {
        const size_t digits = c == 'x' ? 2 : 4;
        if (i_ + digits > p_.size()) return false;
        int value = 0;
        for (size_t k = 0; k < digits; ++k) {
          const int h = HexValue(p_[i_ + k]);
          if (h < 0) return false;
          value = value * 16 + h;
        }
        i_ += digits;
        return value <= 0xff && one(value);
      }
      case 'c': {
        if (AtEnd()) return false;
        const char letter = p_[i_++];
        const bool isLetter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
        // The low five bits of the letter give the control code, alike for both cases: "\cJ" is 74
        // % 32 = 10, a newline.
        return isLetter && one(letter % 32);
      }
      default: {
        // Back-references and unknown letter escapes are refused; any
        // other character stands for itself.
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z');
        return !alnum && one(static_cast<unsigned char>(c));
      }
    }
  }

  // One class member: a byte (`*single` true, its value in `*value`) or a
  // class escape's set.
  bool ClassAtom(Set *set, bool *single, int *value) {
    if (AtEnd()) return false;
    const char c = p_[i_++];
    if (c != '\\') {
      *single = true;
      *value = static_cast<unsigned char>(c);
      return true;
    }
    if (AtEnd()) return false;
    Set escaped;
    const char kind = Peek();
    if (!CharacterEscape(true, &escaped)) return false;
    *single = !(kind == 'd' || kind == 'D' || kind == 'w' || kind == 'W' || kind == 's' ||
                kind == 'S');
    // CharacterEscape returns only a set, so the byte is read back as the one bit set in it; the
    // caller needs it as the possible start or end of a range.
    if (*single) {
      for (int k = 0; k < 256; ++k) {
        if (escaped.test(static_cast<size_t>(k))) *value = k;
      }
    }
    *set |= escaped;
    return true;
  }

  // Reads up to the closing "]". An empty "[]" matches no byte and "[^]" matches every byte,
  // newlines included, since the complement is taken over all 256 values.
  std::unique_ptr<Node> Class() {
    bool negated = false;
    if (!AtEnd() && Peek() == '^') {
      negated = true;
      ++i_;
    }
    Set set;
    while (!AtEnd() && Peek() != ']') {
      Set first;
      bool single = false;
      int from = 0;
      if (!ClassAtom(&first, &single, &from)) return nullptr;
      // A "-" makes a range only after a single byte and before something other than "]". In
      // "[a-]" and "[\d-x]" it is an ordinary member, while "[z-a]" and "[a-\d]" are refused.
      if (single && i_ + 1 < p_.size() && Peek() == '-' && p_[i_ + 1] != ']') {
        ++i_;
        Set last;
        bool lastSingle = false;
        int to = 0;
        if (!ClassAtom(&last, &lastSingle, &to) || !lastSingle || to < from) return nullptr;
        set |= Range(from, to);
        continue;
      }
      if (single) {
        set.set(static_cast<size_t>(from));
      } else {
        set |= first;
      }
    }
    if (AtEnd()) return nullptr;
    ++i_;
    return SetNode(negated ? ~set : set);
  }

  std::string_view p_;
  size_t i_ = 0;
};

class Compiler {
 public:
  explicit Compiler(std::vector<SimRegex::State> *program) : program_(program) {}

  bool Emit(const Node &node) {
    switch (node.kind) {
      case Node::kEmpty:
        return true;
      case Node::kSet: {
        SimRegex::State state;
        state.op = Op::kSet;
        state.set = node.set;
        return Push(state) >= 0;
      }
      case Node::kAssert: {
        SimRegex::State state;
        state.op = node.assertion;
        return Push(state) >= 0;
      }
      case Node::kConcat:
        for (const auto &kid : node.kids) {
          if (!Emit(*kid)) return false;
        }
        return true;
      case Node::kAlt: {
        // Lays out "a|b|c" as split, a, jump, split, b, jump, c at 0 to 6. The split at 0 goes to
        // 1 or 3, the one at 3 to 4 or 6, and both jumps to 7, the state that follows. Jump
        // targets are known only after the last branch, hence the list.
        std::vector<int> jumps;
        for (size_t k = 0; k + 1 < node.kids.size(); ++k) {
          const int split = Push(Op::kSplit);
          if (split < 0) return false;
          (*program_)[split].next = static_cast<uint32_t>(split + 1);
          if (!Emit(*node.kids[k])) return false;
          const int jump = Push(Op::kJump);
          if (jump < 0) return false;
          jumps.push_back(jump);
          (*program_)[split].other = Here();
        }
        if (!Emit(*node.kids.back())) return false;
        for (int jump : jumps) (*program_)[jump].next = Here();
        return true;
      }
      case Node::kRepeat:
        return Repeat(*node.kids[0], node.min, node.max);
    }
    return false;
  }

 private:
  // Index that the next pushed state will get, used as a forward target. At the end of the program
  // it is the place where Compile puts kMatch.
  uint32_t Here() const { return static_cast<uint32_t>(program_->size()); }

  // Returns an index rather than a pointer, because later pushes can move the vector's storage
  // before the split or jump is filled in.
  int Push(const SimRegex::State &state) {
    if (program_->size() >= SimRegex::kMaxStates) return -1;
    program_->push_back(state);
    return static_cast<int>(program_->size() - 1);
  }
  int Push(Op op) {
    SimRegex::State state;
    state.op = op;
    return Push(state);
  }

  // Repeats by copying the body's states: "a{2,4}" becomes a, a, split, a, split, a, and "a+"
  // becomes a, split, a, jump. Nested counts multiply, so "(a{100}){50}" needs 5000 states and
  // hits the limit.
  bool Repeat(const Node &kid, int min, int max) {
    for (int k = 0; k < min; ++k) {
      if (!Emit(kid)) return false;
    }
    if (max < 0) {
      // A loop: split into the body or past it; the body jumps back.
      const int split = Push(Op::kSplit);
      if (split < 0) return false;
      (*program_)[split].next = static_cast<uint32_t>(split + 1);
      if (!Emit(kid)) return false;
      const int jump = Push(Op::kJump);
      if (jump < 0) return false;
      (*program_)[jump].next = static_cast<uint32_t>(split);
      (*program_)[split].other = Here();
      return true;
    }
    std::vector<int> splits;
    for (int k = min; k < max; ++k) {
      const int split = Push(Op::kSplit);
      if (split < 0) return false;
      (*program_)[split].next = static_cast<uint32_t>(split + 1);
      splits.push_back(split);
      if (!Emit(kid)) return false;
    }
    for (int split : splits) (*program_)[split].other = Here();
    return true;
  }

  std::vector<SimRegex::State> *program_;
};

}  // namespace

bool SimRegex::Compile(std::string_view pattern, SimRegex *out) {
  std::unique_ptr<Node> root = Parser(pattern).Parse();
  if (!root) return false;
  std::vector<State> program;
  Compiler compiler(&program);
  // A program already at kMaxStates has no room for the closing kMatch. `out` is written only
  // after this check, so a refused pattern leaves it as it was.
  if (!compiler.Emit(*root) || program.size() >= kMaxStates) return false;
  program.push_back(State{});  // kMatch
  out->program_ = std::move(program);
  return true;
}

bool SimRegex::Search(std::string_view text, uint64_t *steps) const {
  const size_t n = program_.size();
  std::vector<size_t> seen(n, SIZE_MAX);  // the position a state was last added at
  std::vector<uint32_t> current, next, stack;
  uint64_t visited = 0;
  // Adds `start` and the states it reaches without taking a byte.
  auto add = [&](std::vector<uint32_t> *list, uint32_t start, size_t at) {
    stack.push_back(start);
    while (!stack.empty()) {
      const uint32_t pc = stack.back();
      stack.pop_back();
      // A state is expanded once per position. This bounds the work and also ends cycles that take
      // no byte, as in "(a*)*".
      if (seen[pc] == at) continue;
      seen[pc] = at;
      ++visited;
      const State &s = program_[pc];
      // Beyond either end of the text counts as a non-word byte, so "\b" holds at both ends of
      // "cat".
      const bool wordBefore = at > 0 && IsWord(static_cast<unsigned char>(text[at - 1]));
      const bool wordAfter = at < text.size() && IsWord(static_cast<unsigned char>(text[at]));
      switch (s.op) {
        case Op::kJump: stack.push_back(s.next); break;
        case Op::kSplit:
          stack.push_back(s.other);
          stack.push_back(s.next);
          break;
        case Op::kBegin:
          // Assertions look at the whole text, not at lines: "^" holds only at 0 and "$" only at
          // the very end, not before a final newline.
          if (at == 0) stack.push_back(pc + 1);
          break;
        case Op::kEnd:
          if (at == text.size()) stack.push_back(pc + 1);
          break;
        case Op::kWordEdge:
          if (wordBefore != wordAfter) stack.push_back(pc + 1);
          break;
        case Op::kNotWordEdge:
          if (wordBefore == wordAfter) stack.push_back(pc + 1);
          break;
        case Op::kSet:
        case Op::kMatch: list->push_back(pc); break;
      }
    }
  };
  bool matched = false;
  for (size_t at = 0; at <= text.size() && !matched; ++at) {
    // `current` already holds the states carried over from the last byte, marked in `seen` with
    // this same position, so adding the start state again makes no duplicates.
    add(&current, 0, at);  // a match may start anywhere
    for (uint32_t pc : current) {
      const State &s = program_[pc];
      if (s.op == Op::kMatch) {
        matched = true;
        break;
      }
      if (at < text.size() && s.set.test(static_cast<unsigned char>(text[at]))) {
        // `next` gets marks for at + 1 while `current` is no longer added to, so one `seen` array
        // serves both lists.
        add(&next, pc + 1, at + 1);
      }
    }
    current.swap(next);
    next.clear();
  }
  if (steps != nullptr) *steps = visited;
  return matched;
}

}  // namespace testcluster
}  // namespace tesk
