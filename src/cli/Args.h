#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orv::cli {

// A small argument reader: flags ("-R", "--tsv"), options with one value
// ("--session 2" or "--session=2") and positional words, in any order.
class Args {
public:
    Args(std::set<std::string> flags, std::set<std::string> options)
        : m_knownFlags(std::move(flags)), m_knownOptions(std::move(options)) {}

    // False with a message on an unknown or incomplete argument.
    bool parse(const std::vector<std::string>& args, std::string& error);

    bool flag(const std::string& name) const { return m_flags.count(name) != 0; }
    std::optional<std::string> option(const std::string& name) const;
    const std::vector<std::string>& positional() const { return m_positional; }

private:
    std::set<std::string> m_knownFlags, m_knownOptions;
    std::set<std::string> m_flags;
    std::map<std::string, std::string> m_options;
    std::vector<std::string> m_positional;
};

// Parses a whole unsigned decimal number; nothing on any other text.
std::optional<unsigned long long> ParseUnsigned(const std::string& text);

}  // namespace orv::cli
