#include "cli/Args.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "cli/Command.h"
#include "isodoc/Messages.h"
#include "isodoc/ResultCodes.h"
#include "platform/HostCreateCheck.h"
#include "platform/HostDir.h"

namespace orv::cli {

bool Args::parse(const std::vector<std::string>& args, std::string& error) {
    bool onlyPositional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (onlyPositional || a.size() < 2 || a[0] != '-') {
            m_positional.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPositional = true;
            continue;
        }
        std::string name = a, value;
        bool hasValue = false;
        if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        if (m_knownFlags.count(name) && !hasValue) {
            m_flags.insert(name);
        } else if (m_knownOptions.count(name)) {
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    error = "option " + name + " needs a value";
                    return false;
                }
                value = args[++i];
            }
            m_options[name] = value;
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

std::optional<std::string> Args::option(const std::string& name) const {
    auto it = m_options.find(name);
    if (it == m_options.end()) return std::nullopt;
    return it->second;
}

std::optional<unsigned long long> ParseUnsigned(const std::string& text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

int ReportResult(std::uint32_t code) {
    std::fprintf(stderr, "orvanta-cli: %s\n", ErrorText(code).c_str());
    return code == 0 ? kExitOk : kExitEngine;
}

int ReportFileResult(std::uint32_t code, const std::string& path) {
    if (code == orv::code(Result::NotImageFile)) {
        std::fprintf(stderr, "orvanta-cli: %s\n",
                     FormatMessage(MessageText(msg::kNotImageFile, "%s is not a regular file or block device"), path)
                         .c_str());
    } else {
        std::fprintf(stderr, "orvanta-cli: %s: %s\n", path.c_str(), ErrorText(code).c_str());
    }
    return code == 0 ? kExitOk : kExitEngine;
}

int ReportOutputResult(std::uint32_t code, const std::string& path) {
    // Only writes fail with these, so one left by the failed write is its cause.
    const int lastError = errno;
    const bool writeError = lastError == ENOSPC || lastError == EDQUOT || lastError == EFBIG;
    const bool isFolder = path.size() > 1 && path.back() == '/';
    const std::string shown = isFolder ? path.substr(0, path.size() - 1) : path;
    std::string folder = isFolder ? shown : platform::HostDirName(path);
    if (code == 0) return kExitOk;
    const platform::HostCreateCheck check = platform::CheckHostCreate(folder.empty() ? "." : folder);
    if (check.problem != platform::HostCreateCheck::Problem::None) return ReportHostError(shown, check.error);
    if (writeError) return ReportHostError(shown, lastError);
    return ReportFileResult(code, shown);
}

int ReportHostError(const std::string& path, int error) {
    std::fprintf(stderr, "orvanta-cli: %s: %s\n", path.c_str(), platform::HostErrorText(error).c_str());
    return kExitEngine;
}

int UsageError(const char* command, const std::string& message) {
    std::fprintf(stderr, "orvanta-cli %s: %s\nTry 'orvanta-cli %s --help'.\n", command, message.c_str(), command);
    return kExitUsage;
}

}  // namespace orv::cli
