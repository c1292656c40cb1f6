// Cases for events: reset modes, initial states, names shared and not, handles closed, waits that fail.
//
// Every wait here has a time-out of 0: the cases need no time to pass.
#pragma once

#include <string>
#include <vector>

#include "ConformanceSteps.h"

namespace nv::tests::conformance {

// A name of this run's own for the named cases, so that no other program's event takes part.
inline std::u16string EventName(const char16_t* suffix) { return std::u16string(u"NorvaneConformance.") + suffix; }

// The cases pass on the slot number from KeepSync, not the raw handle. An empty name is sent as a
// null pointer, so the event is unnamed and a second such call makes a separate event. The Ok
// gives one "ok" in a case's expected text for each event it makes.
inline int NewEvent(Steps& s, bool manualReset, bool initialState, const std::u16string& name = u"") {
  const platform::Handle event = s.p.sync.CreateEvent(manualReset, initialState, name.empty() ? nullptr : name.c_str());
  s.Ok(event != nullptr);
  return s.KeepSync(event);
}

// WaitForSingleObject(handle, 0): "set", "unset" or "failed".
inline void Poll(Steps& s, platform::Handle handle) {
  // With a time-out of 0 this never blocks, but it is still a real wait: on an auto-reset event a
  // poll that answers "set" also resets it.
  const std::uint32_t r = s.p.sync.WaitForSingleObject(handle, 0);
  s.Note(r == platform::kWaitObject0 ? "set" : r == platform::kWaitTimeout ? "unset" : "failed");
}
inline void PollSlot(Steps& s, int slot) { Poll(s, s.Handle(slot)); }

inline const std::vector<Case>& EventCases() {
  static const std::vector<Case> cases = {
      {"manual reset, not set", [](Steps& s) { PollSlot(s, NewEvent(s, true, false)); }, "ok, unset"},
      {"manual reset stays set", [](Steps& s) {
         const int e = NewEvent(s, true, true);
         PollSlot(s, e);
         PollSlot(s, e);
       }, "ok, set, set"},
      {"auto reset lets one wait through", [](Steps& s) {
         const int e = NewEvent(s, false, true);
         PollSlot(s, e);
         // The first poll used up the initial signal.
         PollSlot(s, e);
       }, "ok, set, unset"},
      {"set, then reset", [](Steps& s) {
         const int e = NewEvent(s, true, false);
         s.Ok(s.p.sync.SetEvent(s.Handle(e)));
         PollSlot(s, e);
         s.Ok(s.p.sync.ResetEvent(s.Handle(e)));
         PollSlot(s, e);
       }, "ok, ok, set, ok, unset"},
      {"set twice on auto reset is one wait", [](Steps& s) {
         const int e = NewEvent(s, false, false);
         s.p.sync.SetEvent(s.Handle(e));
         // An event holds a state, not a count, so the second set changes nothing and only one
         // poll gets through. Neither result is noted, hence no "ok" for them in the expected
         // text.
         s.p.sync.SetEvent(s.Handle(e));
         PollSlot(s, e);
         PollSlot(s, e);
       }, "ok, set, unset"},
      {"the same name is the same event, whose flags stay the first's", [](Steps& s) {
         const int a = NewEvent(s, true, false, EventName(u"Same"));
         // Asks for auto reset and initially set, the opposite of a. The flags are ignored because
         // the event exists: the first poll is "unset", and after one SetEvent two polls both see
         // "set", as manual reset gives.
         const int b = NewEvent(s, false, true, EventName(u"Same"));
         PollSlot(s, b);
         s.p.sync.SetEvent(s.Handle(a));
         PollSlot(s, b);
         PollSlot(s, b);
       }, "ok, ok, unset, set, set"},
      {"names differing in case are two events", [](Steps& s) {
         const int a = NewEvent(s, true, false, EventName(u"Case"));
         // Event names are compared with regard to case, so setting a leaves b unset.
         const int b = NewEvent(s, true, false, EventName(u"CASE"));
         s.p.sync.SetEvent(s.Handle(a));
         PollSlot(s, b);
       }, "ok, ok, unset"},
      {"a name lives while a handle does", [](Steps& s) {
         const int a = NewEvent(s, true, true, EventName(u"Lives"));
         // This was the only handle, so the event goes with it. The next call makes a new one with
         // its own initial state: "unset", though the first was set.
         s.Close(a);
         PollSlot(s, NewEvent(s, true, false, EventName(u"Lives")));
       }, "ok, ok, unset"},
      {"an unnamed event is its own", [](Steps& s) {
         const int a = NewEvent(s, true, false);
         const int b = NewEvent(s, true, false);
         s.p.sync.SetEvent(s.Handle(a));
         PollSlot(s, b);
       }, "ok, ok, unset"},
      {"a closed event", [](Steps& s) {
         const int e = NewEvent(s, true, true);
         // The raw value is copied out while the slot is still open, for use after the close. Make
         // no other handle in between: Windows may give a freed value out again, and the calls
         // below would then reach a live object.
         const platform::Handle handle = s.Handle(e);
         s.Ok(s.Close(e));
         s.Ok(s.p.sync.SetEvent(handle));
         s.Ok(s.p.sync.ResetEvent(handle));
         Poll(s, handle);
         s.Ok(s.p.sync.CloseHandle(handle));
       }, "ok, ok, fail, fail, failed, fail"},
      {"a wait on no handle", [](Steps& s) { Poll(s, nullptr); }, "failed"},
      {"a wait on the process's own handle (INVALID_HANDLE_VALUE) times out", [](Steps& s) {
         // INVALID_HANDLE_VALUE has the same value as the pseudo handle of the current process.
         // The process is still running, so the wait is valid and times out.
         Poll(s, platform::InvalidHandle());
       }, "unset"},
  };
  return cases;
}

}  // namespace nv::tests::conformance
