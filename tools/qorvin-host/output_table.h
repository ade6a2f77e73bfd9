#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "plugin_session.h"

namespace qorvin::host {

// A float in the shortest form that reads back as the same float.
std::string FormatFloat(float value);
// A cell as shown: empty, the text, or the float.
std::string CellText(const Cell& cell);

// Rows under a heading, printed as aligned columns for people or as CSV for programs. Numbers
// are right-aligned; an empty cell stays empty.
class OutputTable {
  public:
    explicit OutputTable(std::vector<std::string> heading);
    void AddRow(std::vector<std::string> cells, std::vector<bool> numeric = {});
    void Print(std::FILE* out, bool csv) const;

  private:
    struct Row {
        std::vector<std::string> cells;
        std::vector<bool> numeric;
    };
    void PrintAligned(std::FILE* out) const;
    void PrintCsv(std::FILE* out) const;

    std::vector<std::string> heading_;
    std::vector<Row> rows_;
};

}  // namespace qorvin::host
