#include "platform/PulseDevices.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <chrono>

namespace brimla::platform {

namespace {

// ALSA's pulse PCM takes the device as an unquoted argument: names with
// other characters could change what it opens, so they are not offered.
bool SafeName(const std::string& Name) {
  if (Name.empty()) {
    return false;
  }
  for (char c : Name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) {
      return false;
    }
  }
  return true;
}

struct TQuery {
  std::vector<TPulseDevice> Found;
  bool Done = false;
};

void Add(TQuery* Q, const char* Name, const char* Desc, bool Monitor) {
  if (!Name || !SafeName(Name)) {
    return;
  }
  Q->Found.push_back({Name, Desc && *Desc ? Desc : Name, Monitor});
}

void OnSource(pa_context*, const pa_source_info* I, int Eol, void* User) {
  auto* q = static_cast<TQuery*>(User);
  if (Eol) {
    q->Done = true;
    return;
  }
  Add(q, I->name, I->description, I->monitor_of_sink != PA_INVALID_INDEX);
}

void OnSink(pa_context*, const pa_sink_info* I, int Eol, void* User) {
  auto* q = static_cast<TQuery*>(User);
  if (Eol) {
    q->Done = true;
    return;
  }
  Add(q, I->name, I->description, false);
}

} // namespace

std::vector<TPulseDevice> PulseDevices(bool Capture, int TimeoutMs) {
  TQuery q;
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) {
    return {};
  }
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "Brimla device list");
  if (!ctx) {
    pa_mainloop_free(loop);
    return {};
  }
  // No server of our own is started: without one there is nothing to list.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  auto timeLeft = [&] { return std::chrono::steady_clock::now() < deadline; };
  if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    pa_context_state_t st = PA_CONTEXT_UNCONNECTED;
    while (timeLeft()) {
      st = pa_context_get_state(ctx);
      if (st == PA_CONTEXT_READY || st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
        break;
      }
      pa_mainloop_prepare(loop, 20000);
      pa_mainloop_poll(loop);
      pa_mainloop_dispatch(loop);
    }
    if (st == PA_CONTEXT_READY) {
      pa_operation* op = Capture ? pa_context_get_source_info_list(ctx, OnSource, &q)
                                 : pa_context_get_sink_info_list(ctx, OnSink, &q);
      while (op && !q.Done && timeLeft() && pa_context_get_state(ctx) == PA_CONTEXT_READY) {
        pa_mainloop_prepare(loop, 20000);
        pa_mainloop_poll(loop);
        pa_mainloop_dispatch(loop);
      }
      if (op) {
        pa_operation_cancel(op);
        pa_operation_unref(op);
      }
    }
    pa_context_disconnect(ctx);
  }
  pa_context_unref(ctx);
  pa_mainloop_free(loop);
  if (!q.Done) {
    return {}; // a list cut short by the time-out would be misleading
  }
  // The server's own devices first, then the monitors of its outputs.
  std::vector<TPulseDevice> out;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& d : q.Found) {
      if (d.Monitor == (pass == 1)) {
        out.push_back(d);
      }
    }
  }
  return out;
}

std::string PulsePcmName(const std::string& Device) {
  return "pulse:DEVICE=" + Device;
}

} // namespace brimla::platform
