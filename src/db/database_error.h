#pragma once

#include <exception>
#include <string>

namespace qorvin {

// A failure reported by the ODBC driver or driver manager, carrying the text of every diagnostic
// record of the failed handle ("[SQLSTATE] message", records separated by "; ").
class DatabaseError : public std::exception {
  public:
    explicit DatabaseError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& Text() const { return text_; }

  private:
    std::string text_;
};

}  // namespace qorvin
