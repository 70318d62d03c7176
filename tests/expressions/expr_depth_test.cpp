// Depth bounds: every nesting construct of the grammar, far beyond the bound,
// is refused with "Expression is nested too deeply" on a thread with a small
// stack; trees at the bound parse and evaluate there; the evaluator and the
// optimizer refuse trees deeper than the bound that other code builds.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "expr_fixture.h"
#include "storage/qelcommon_errors.h"
#include "tables/qelfilteroptimizer.h"

namespace qel::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackBytes = 8u << 20;  // sanitizer frames are several times larger
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kStackBytes = 8u << 20;
#else
constexpr size_t kStackBytes = 1u << 20;
#endif
#else
constexpr size_t kStackBytes = 1u << 20;
#endif

// Runs `body` on a thread whose stack is kStackBytes.
void OnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kStackBytes), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

struct Nesting {
  const char* open;
  const char* close;
  const char* inner;      // the innermost operand
  const char* head = "";  // written once, before the nesting
};

// Each construct through which the grammar recurses.
const std::vector<Nesting>& Constructs() {
  static const std::vector<Nesting> kAll = {
      {"CAST(", " AS VARCHAR(10))", "Name"},
      {"UPPER(", ")", "Name"},
      {"LOWER ", "", "Name"},
      {"SUBSTRING(", " FROM 1)", "Name"},
      {"SUBSTRING(Name FROM 1 FOR ", ")", "1"},
      {"TRIM(", ")", "Name"},
      {"TRIM(LEADING 'x' FROM ", ")", "Name"},
      {"(", ")", "Name"},
      {"EXTRACT(YEAR FROM CAST(", " AS DATE))", "OrderDate"},
      {"Qty IN (", ")", "Qty = 1"},
      {"NOT (", ")", "Qty = 1"},
      {"1 + (", ")", "Qty"},
      {"'a' || (", ")", "Name"},
      {"UPPER(", ")", "'a'", "Name LIKE "},
      {"LOWER(", ")", "'!'", "Name LIKE 'a' ESCAPE "},
  };
  return kAll;
}

std::string Nested(const Nesting& n, int depth) {
  std::string text = n.head;
  for (int i = 0; i < depth; ++i) text += n.open;
  text += n.inner;
  for (int i = 0; i < depth; ++i) text += n.close;
  return text;
}

TEST(ExprDepth, EveryConstructFarBeyondTheBoundIsRefused) {
  for (const Nesting& n : Constructs()) {
    for (int depth : {kQelMaxParseNesting + 1, 4000}) {
      const std::string text = Nested(n, depth);
      std::string error;
      bool ok = true;
      OnSmallStack([&] {
        Parsed p(text);
        ok = p.ok;
        error = p.parser.GetErrorMsg();
      });
      EXPECT_FALSE(ok) << n.head << n.open << " x" << depth;
      EXPECT_NE(error.find(SqelExprTooDeep), std::string::npos)
          << n.head << n.open << " x" << depth << ": " << error;
    }
  }
}

// The deepest text of each construct that parses, found by halving, is
// evaluated (and freed) on the same small stack.
TEST(ExprDepth, DeepestAcceptedTreesEvaluateOnASmallStack) {
  for (const Nesting& n : Constructs()) {
    int lo = 0, hi = kQelMaxParseNesting + 1;  // lo parses, hi does not
    while (hi - lo > 1) {
      const int mid = (lo + hi) / 2;
      bool ok = false;
      OnSmallStack([&] { ok = Parsed(Nested(n, mid)).ok; });
      (ok ? lo : hi) = mid;
    }
    EXPECT_GE(lo, kQelMaxParseNesting / 2 - 2) << n.open;
    std::string outcome;
    OnSmallStack([&] {
      Parsed p(Nested(n, lo));
      if (!p.ok) {
        outcome = "parse: " + p.parser.GetErrorMsg();
        return;
      }
      try {
        TExprEvaluator ev;
        ev.Prepare(&p.provider, p.Root());
        TVariant v;
        ev.EvaluateValueExpr(v);
        outcome = "ok";
      } catch (const EQelDatabaseError& e) {
        outcome = "raise " + std::to_string(e.GetErrorCode()) + " " + e.GetCustomMsg();
      }
    });
    EXPECT_EQ(outcome, "ok") << n.head << n.open << " x" << lo;
  }
}

// A long chain of one operator is built by a loop, not by recursion: it is
// bounded by the tree height alone.
TEST(ExprDepth, ChainsAreBoundedByTreeHeight) {
  auto chain = [](int terms) {
    std::string text = "Qty = 0";
    for (int i = 1; i < terms; ++i) text += " OR Qty = " + std::to_string(i);
    return text;
  };
  Parsed accepted(chain(kQelMaxExprDepth - 1));
  EXPECT_TRUE(accepted.ok) << accepted.parser.GetErrorMsg();
  Parsed refused(chain(kQelMaxExprDepth + 1));
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.parser.GetErrorMsg().find(SqelExprTooDeep), std::string::npos);
}

// Trees that do not come from the parser: a left-deep chain one level too
// high is refused by the evaluator and by the optimizer before they recurse.
TEST(ExprDepth, EvaluatorAndOptimizerRefuseTreesBeyondTheBound) {
  for (int height : {kQelMaxExprDepth, kQelMaxExprDepth + 1, 100000}) {
    TQelExpr expr;
    TParserToken tok;
    tok.Token = qstOr;
    TQelExprNode* root = expr.NewNode(enkConst, qeoCONST2, VarFromBool(true), nullptr, nullptr, &tok);
    root->DataType = ftBoolean;
    for (int i = 1; i < height; ++i) {
      TQelExprNode* leaf = expr.NewNode(enkConst, qeoCONST2, VarFromBool(false), nullptr, nullptr, &tok);
      leaf->DataType = ftBoolean;
      root = expr.NewNode(enkLogicalOperator, qeoOR, VarEmptyValue(), root, leaf, &tok);
      root->DataType = ftBoolean;
    }
    const bool tooDeep = height > kQelMaxExprDepth;
    TRowProvider provider;
    int evalCode = 0;
    bool passes = false;
    OnSmallStack([&] {
      try {
        TExprEvaluator ev;
        ev.Prepare(&provider, root);
        passes = ev.Evaluate();
      } catch (const EQelDatabaseError& e) {
        evalCode = e.GetErrorCode();
      }
    });
    EXPECT_EQ(evalCode, tooDeep ? 10051 : 0) << height;
    EXPECT_EQ(passes, !tooDeep) << height;

    int optCode = 0;
    OnSmallStack([&] {
      try {
        TIndexQueryMgr indexes;
        TFilterOptimizer optimizer(&indexes);
        optimizer.SetExprRoot(root);
        optimizer.AnalyzeExpr();
      } catch (const EQelDatabaseError& e) {
        optCode = e.GetErrorCode();
      }
    });
    EXPECT_EQ(optCode, tooDeep ? 10051 : 0) << height;
  }
}

}  // namespace
}  // namespace qel::testing
