// ZRMLogSink: where the store engine's console lines go (failures it cannot report otherwise). The
// library's logger routes them to its own console sink when the program starts; before that, and in
// a program without it, they go to stdout.
#pragma once

#include <string>

class ZRMLogSink {
public:
    using ConsoleSink = void (*)(const std::string& line);
    // None puts back stdout.
    static void setConsoleSink(ConsoleSink sink);
    static void printConsoleLine(const std::string& line);

    // Where the engine's own log records go (the library's logger stores them as its error records);
    // none: nowhere.
    using RecordSink = void (*)(const std::string& message);
    static void setRecordSink(RecordSink sink);
    static void record(const std::string& message);
};
