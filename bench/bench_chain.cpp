// A buffer pushed through ten pass-through components, against calling the
// same ten handlers directly; and proof that the push allocates nothing.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

// The counting operator new below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "BenchRatios.h"
#include "audio/MMDSPObj.h"

using namespace brimla::audio;

namespace {
// Counts calls to the replaced operator new in the whole program, so a figure for the chain alone
// needs the difference between two readings.
std::atomic<long> GAllocations{0};
constexpr int kHops = 10;

struct TChain {
  std::vector<std::unique_ptr<TMMDSPComponent>> Parts;
  // One allocation holds the header and the 4096 payload bytes behind it. Block must be declared
  // before H, because H is initialised from its data.
  std::vector<char> Block = std::vector<char>(sizeof(ChainHeader) + 4096);
  ChainHeader* H = reinterpret_cast<ChainHeader*>(Block.data());
  uint32_t Sum = 0;
  TChain() {
    H->lpData = HeaderData(H);
    H->dwBufferLength = 4096;
    H->dwBytesRecorded = 4096;
    for (int i = 0; i < kHops; ++i) {
      Parts.push_back(std::make_unique<TMMDSPComponent>());
      // The handler captures this, so a TChain has to stay at the address where it was built. One
      // direct round over the ten handlers adds 10 * 4096 = 40960 to Sum, which as an unsigned
      // value may wrap.
      Parts.back()->OnBufferReady = [this](TMMDSPComponent*, ChainHeader* Hdr) {
        Sum += Hdr->dwBytesRecorded;
      };
      if (i > 0) {
        Parts[i - 1]->SetOutput(Parts[i].get());
      }
    }
  }
};
} // namespace

void* operator new(std::size_t n) {
  GAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory here, so an empty request
  // asks for one byte.
  if (void* p = std::malloc(n ? n : 1)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

static void BM_DirectHandlers(benchmark::State& State) {
  TChain c;
  for (auto _ : State) {
    for (auto& p : c.Parts) {
      p->OnBufferReady(p.get(), c.H);
    }
    benchmark::DoNotOptimize(c.Sum);
  }
}
BENCHMARK(BM_DirectHandlers);

static void BM_ChainPush(benchmark::State& State) {
  TChain c;
  // Read after the chain is built, so creating its components and handlers does not count towards
  // the pushes.
  long before = GAllocations.load();
  for (auto _ : State) {
    c.Parts.front()->BufferReady(c.H);
    benchmark::DoNotOptimize(c.Sum);
  }
  State.counters["allocs_per_buffer"] =
      static_cast<double>(GAllocations.load() - before) / static_cast<double>(State.iterations());
}
BENCHMARK(BM_ChainPush);

int main(int argc, char** argv) {
  brimla::bench::TRatioReporter r;
  if (int rc = brimla::bench::RunWithRatios(argc, argv, r)) {
    return rc;
  }
  // Neither benchmark sets a unit, so both times are in the library's default, nanoseconds.
  double direct = r.Real("BM_DirectHandlers");
  double chain = r.Real("BM_ChainPush");
  std::printf("\nchain push of %d hops: %.1f ns, direct handler calls: %.1f ns\n", kHops, chain,
              direct);
  // With chain 130 ns and direct 30 ns this prints (130 - 30) / 10 = 10.00 ns per hop and a ratio
  // of 4.33.
  std::printf("overhead per hop: %.2f ns (goal < 20 ns); ratio chain/direct: %.2f\n",
              (chain - direct) / kHops, direct > 0 ? chain / direct : 0.0);
  std::printf("allocations per pushed buffer: %.3f\n",
              r.Counters["BM_ChainPush"]["allocs_per_buffer"].value);
  return 0;
}
