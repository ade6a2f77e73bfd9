#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "log_causes.h"
#include "plugin_library.h"

namespace qorvin::host {

// Where the plug-in writes what went wrong: its data folder, found as the plug-in finds it.
std::string PluginDataFolder();
// A file of that name in the data folder.
std::string InDataFolder(const std::string& fileName);
// "see the connection's log ... and the plug-in-wide log ...", with their paths.
std::string LogAdvice(const std::string& connectionName);

// Reads a string the plug-in handed out, as hosts read it (the size first, then the bytes), and
// frees it; the result of the copy.
ResultCode TakePluginString(const PluginLibrary& library, StringHandle string, std::string& text);

// A cell as the host reads it: empty, a text or a float.
using Cell = std::variant<std::monostate, std::string, float>;

struct TagEntry {
    TagHandle handle;
    std::string name;
};

struct NodeEntry {
    NodeHandle handle;
    std::string name;
    std::vector<TagEntry> tags;
};

// A vector handed out by the plug-in, freed when this goes.
class OwnedVector {
  public:
    OwnedVector(const PluginLibrary& library, VectorHandle vector)
        : library_(library), vector_(vector) {}
    ~OwnedVector();
    OwnedVector(const OwnedVector&) = delete;
    OwnedVector& operator=(const OwnedVector&) = delete;
    VectorHandle Handle() const { return vector_; }
    VectorHandle Release() { return std::exchange(vector_, nullptr); }

  private:
    const PluginLibrary& library_;
    VectorHandle vector_;
};

// One open connection of the plug-in, closed when this goes. Every call's result is checked:
// result 1 becomes a failure that names the log files and carries the failures that the logs
// received since the session began (unless `withCauses` is false), result 2 a usage error.
class PluginSession {
  public:
    PluginSession(const PluginLibrary& library, const std::string& connectionName,
                  bool withCauses = true);
    ~PluginSession();
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    const PluginLibrary& Library() const { return library_; }
    ConnectionHandle Handle() const { return connection_; }
    // The nodes and their tags in the plug-in's order, walked once.
    const std::vector<NodeEntry>& Tree();

    void Check(ResultCode result, const std::string& what) const;
    std::string TakeString(StringHandle string) const;
    std::vector<Cell> ReadCells(VectorHandle vector) const;
    // A new vector with these cells, to write; the caller frees it.
    VectorHandle MakeVector(const std::vector<Cell>& cells) const;

  private:
    const PluginLibrary& library_;
    std::string name_;
    bool withCauses_;
    LogCauses causes_;
    ConnectionHandle connection_ = nullptr;
    std::vector<NodeEntry> tree_;
    bool treeRead_ = false;
};

}  // namespace qorvin::host
