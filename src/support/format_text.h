#pragma once

#include <boost/format.hpp>
#include <string>

namespace qorvin {

// Fills a positional template ("%1%", "%2%", ...). Arguments are never read as templates
// themselves, and a template with more or fewer placeholders than arguments never throws:
// missing ones come out empty, extra ones are dropped. Messages, paths and SQL all use it.
template <typename... Args>
std::string FormatText(const std::string& pattern, const Args&... args) {
    boost::format format(pattern);
    format.exceptions(boost::io::all_error_bits ^
                      (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
    (format % ... % args);
    return format.str();
}

}  // namespace qorvin
