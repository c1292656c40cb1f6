// Reading a trace: every line checked before a replay starts, so a damaged or foreign file gives one clear error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TraceFormat.h"

namespace nv::trace {

struct Record {
  std::size_t line = 0;     // in the file, from 1
  std::uint64_t seq = 0;    // place in the order over all threads, from 1 (a blocking call's return)
  std::uint64_t entered = 0;  // a blocking call's place when it started; 0 for other records
  std::string thread;       // t1 is the thread that called first
  std::uint64_t ms = 0;
  std::uint64_t parent = 0;  // the call or event of the same thread this one happened in; 0 for none
  bool event = false;       // a message the window system handed to the engine's window
  std::string name;         // "files.CreateFile", or "window.HandleMessage" for an event
  Json args;                // an object
  Json result;
  Json out;                 // an object, empty when the call filled nothing in
};

struct Trace {
  Json header;
  std::string loop;  // kLoopSeam or kLoopWindowSystem
  std::vector<Record> records;  // in the order of seq
  std::uint64_t places = 0;     // every number from 1 to places is one record's seq or entered
};

struct TraceOrError {
  std::optional<Trace> trace;
  std::string error;  // when there is no trace: what is wrong, and on which line
};

// The lines of a trace: the header, the records in their order, the closing line.
TraceOrError ReadTrace(std::string_view text);
TraceOrError ReadTraceFile(const std::filesystem::path& path);

// "files.CreateFile {args}" for messages.
std::string Describe(const Record& record);

}  // namespace nv::trace
