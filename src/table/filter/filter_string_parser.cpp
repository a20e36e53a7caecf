/*
 * Turns a filter text into a tree of filter objects by operator precedence, with one stack for
 * operators and one for operands. Parse reads left to right: a filter call becomes an operand, an
 * operator first lets Reduce build what binds tighter, and a closing parenthesis builds back to
 * its opening one. PopArguments takes the top operator and its operands off the stacks and returns
 * the new filter, which the caller must push back. What remains at the end of the text is built
 * the same way.
 */
#include "table/filter/filter_string_parser.h"

#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/trace.h"
#include "table/filter/composite_filters.h"
#include "table/filter/filter_call.h"

namespace tesk {

namespace {

enum class Op { kOpen, kAnd, kOr, kSkip, kWhile };

// A smaller number binds tighter; "(" is never compared.
int Precedence(Op op) {
  switch (op) {
    case Op::kSkip:
    case Op::kWhile: return 1;
    case Op::kAnd: return 2;
    case Op::kOr: return 3;
    case Op::kOpen: break;
  }
  return 0;
}

using Operand = std::unique_ptr<TeskCFilter>;

// The two stacks of one parse; the operators that open a nesting level
// are counted as they come and go.
class ParseStacks {
 public:
  ParseStacks(const char *text, uint64_t length) : text_(text), length_(length) {}

  bool PushOperator(Op op) {
    if (op == Op::kOpen || op == Op::kSkip || op == Op::kWhile) {
      // Counts before it compares, so 64 open levels pass and the 65th is refused. AND and OR do
      // not count, because a run of one of them becomes a flat list, not a deeper tree.
      if (++nesting_ > FilterStringParser::kMaxNesting) {
        TESK_TRACE(LibHbaseApi, Error, "Filter nested deeper than %d levels",
                   FilterStringParser::kMaxNesting);
        return false;
      }
    }
    operators_.push_back(op);
    return true;
  }
  void PopOperator() {
    const Op op = operators_.back();
    if (op == Op::kOpen || op == Op::kSkip || op == Op::kWhile) --nesting_;
    operators_.pop_back();
  }
  bool HasOperators() const { return !operators_.empty(); }
  Op TopOperator() const { return operators_.back(); }

  void PushOperand(Operand filter) { operands_.push_back(std::move(filter)); }
  Operand PopOperand() {
    if (operands_.empty()) return nullptr;
    Operand top = std::move(operands_.back());
    operands_.pop_back();
    return top;
  }
  std::vector<Operand> &operands() { return operands_; }

  // The filter that the top operator builds from its operands, or null.
  Operand PopArguments();
  // Builds what binds tighter than `incoming`; false on failure.
  bool Reduce(Op incoming);

 private:
  Operand PopList(Op op, int32_t listOperator, const char *missing);
  template <typename Wrapper>
  Operand PopWrapper(const char *missing);

  const char *text_;
  uint64_t length_;
  std::vector<Op> operators_;
  std::vector<Operand> operands_;
  // Number of kOpen, kSkip and kWhile entries now in operators_. It holds only while PushOperator
  // and PopOperator are the sole ways to change that stack.
  int nesting_ = 0;
};

// Takes a whole run of one operator at once: n operators use n + 1 operands. For A AND B AND C the
// loop pops C and B, the step after it pops A, and the reversal puts A, B, C into the list in text
// order.
Operand ParseStacks::PopList(Op op, int32_t listOperator, const char *missing) {
  std::vector<Operand> reversed;
  while (HasOperators() && TopOperator() == op) {
    PopOperator();
    Operand operand = PopOperand();
    if (!operand) {
      TESK_TRACE(LibHbaseApi, Error, "%s", missing);
      return nullptr;
    }
    reversed.push_back(std::move(operand));
  }
  Operand first = PopOperand();
  if (!first) {
    TESK_TRACE(LibHbaseApi, Error, "%s", missing);
    return nullptr;
  }
  reversed.push_back(std::move(first));
  std::vector<Operand> inOrder(std::make_move_iterator(reversed.rbegin()),
                               std::make_move_iterator(reversed.rend()));
  Operand list(new (std::nothrow) FilterList(text_, length_, listOperator, std::move(inOrder)));
  if (!list) {
    if (op == Op::kOr) {
      TESK_TRACE(LibHbaseApi, Error, "Failed to create the orFilter");
    } else {
      TESK_TRACE(LibHbaseApi, Error, "Failed to create andFilter");
    }
  }
  return list;
}

// A SKIP or WHILE around the top operand.
template <typename Wrapper>
Operand ParseStacks::PopWrapper(const char *missing) {
  Operand inner = PopOperand();
  if (!inner) {
    TESK_TRACE(LibHbaseApi, Error, "%s", missing);
    return nullptr;
  }
  PopOperator();
  return std::make_unique<Wrapper>(text_, length_, 1, std::move(inner));
}

Operand ParseStacks::PopArguments() {
  switch (TopOperator()) {
    case Op::kOpen: {
      PopOperator();
      Operand inner = PopOperand();
      if (!inner) TESK_TRACE(LibHbaseApi, Error, "Incorrect Filter String");
      return inner;
    }
    case Op::kOr:
      return PopList(Op::kOr, FilterList::kMustPassOne,
                     "Incorrect input string - an OR needs two filters - last one");
    case Op::kAnd:
      return PopList(Op::kAnd, FilterList::kMustPassAll,
                     "Incorrect input string - an AND needs two filters - last one");
    case Op::kSkip:
      return PopWrapper<SkipFilter>("Incorrect input string - a SKIP wraps a filter");
    case Op::kWhile:
      return PopWrapper<WhileFilter>("Incorrect input string - a WHILE wraps a filter");
  }
  TESK_TRACE(LibHbaseApi, Error, "Incorrect arguments on operStack");
  return nullptr;
}

bool ParseStacks::Reduce(Op incoming) {
  // The comparison is strict, so an equal operator stays on the stack and PopList later finds the
  // whole run. In A AND B OR C, the OR (3) makes the AND (2) build first; in A OR B AND C, the AND
  // leaves the OR waiting. kOpen needs its own test because its precedence of 0 would pass as the
  // tightest.
  while (HasOperators() && TopOperator() != Op::kOpen &&
         Precedence(TopOperator()) < Precedence(incoming)) {
    Operand built = PopArguments();
    if (!built) return false;
    PushOperand(std::move(built));
  }
  return true;
}

struct Keyword {
  std::string_view word;
  Op op;
  bool prefix;  // SKIP and WHILE may open the text; AND and OR need a left side
};
const Keyword kKeywords[] = {
    {"OR", Op::kOr, false},
    {"AND", Op::kAnd, false},
    {"SKIP", Op::kSkip, true},
    {"WHILE", Op::kWhile, true},
};

// The keyword at `p`, when its neighbours make it an operator; at least one
// byte must follow it.
const Keyword *KeywordAt(const char *text, uint64_t length, uint64_t p) {
  for (const Keyword &k : kKeywords) {
    const uint64_t after = p + k.word.size();
    // The length test must come first: the text need not be terminated, and both the word and the
    // byte after it are read.
    if (after >= length || std::string_view(text + p, k.word.size()) != k.word) continue;
    const char next = text[after];
    if (next != ' ' && next != '(') continue;
    if (k.prefix) {
      if (p == 0 || text[p - 1] == ' ' || text[p - 1] == '(' || text[p - 1] == ')') return &k;
    } else if (p >= 1 && (text[p - 1] == ' ' || text[p - 1] == ')')) {
      return &k;
    }
  }
  return nullptr;
}

}  // namespace

const fs::FilterMsg *FilterStringParser::Parse() {
  root_.reset();
  ParseStacks stacks(text_, length_);
  uint64_t p = 0;
  while (p < length_) {
    const char c = text_[p];
    if (c == '(') {
      if (!stacks.PushOperator(Op::kOpen)) return nullptr;
      ++p;
    } else if (c == ' ' || c == '\t') {
      ++p;
    } else if (const Keyword *keyword = KeywordAt(text_, length_, p)) {
      // Reduce must run before the push, or the new operator would cover the tighter ones below
      // it. SKIP and WHILE bind tightest, so Reduce builds nothing for them.
      if (!stacks.Reduce(keyword->op) || !stacks.PushOperator(keyword->op)) return nullptr;
      p += keyword->word.size();
    } else if (c == ')') {
      if (!stacks.HasOperators()) return nullptr;
      while (stacks.TopOperator() != Op::kOpen) {
        Operand built = stacks.PopArguments();
        if (!built) return nullptr;
        stacks.PushOperand(std::move(built));
        // Each build removes at least one operator, so the stack has to be tested again before
        // TopOperator reads it.
        if (!stacks.HasOperators()) {
          TESK_TRACE(LibHbaseApi, Error, "Mismatched parenthesis");
          return nullptr;
        }
      }
      stacks.PopOperator();
      ++p;
    } else {
      Operand filter = ExtractFilter(text_, length_, p);
      if (!filter) {
        TESK_TRACE(LibHbaseApi, Error, "Error extracting filter %llu", (unsigned long long)p);
        return nullptr;
      }
      // The length runs to the closing parenthesis of the call, so parentheses and keywords inside
      // a call never reach the stacks.
      p += filter->textLength;
      stacks.PushOperand(std::move(filter));
    }
  }
  while (stacks.HasOperators()) {
    Operand built = stacks.PopArguments();
    if (!built) return nullptr;
    stacks.PushOperand(std::move(built));
  }
  root_ = stacks.PopOperand();
  if (!root_) return nullptr;
  std::vector<Operand> &left = stacks.operands();
  if (!left.empty()) {
    TESK_TRACE(LibHbaseApi, Error, "Stack still has %d - ", static_cast<int>(left.size()));
    for (size_t i = 0; i < left.size(); ++i) {
      TESK_TRACE(LibHbaseApi, Error, " %d: %s", static_cast<int>(i),
                 left[left.size() - 1 - i]->name);
    }
  }
  return root_->GetFilterMsg();
}

}  // namespace tesk
