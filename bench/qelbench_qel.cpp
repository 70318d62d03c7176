// The Qel side of the benchmark (table layer: record store and indexes).
#include "qelbench.h"

namespace qelbench {
namespace {

class QelBench : public BenchEngine {
 public:
  CaseResult Run(BenchCase, const BenchData&, const std::string&) override { return CaseResult{}; }
};

}  // namespace

BenchEngine* QelEngine() {
  static QelBench engine;
  return &engine;
}

}  // namespace qelbench
