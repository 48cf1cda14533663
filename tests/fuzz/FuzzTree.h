#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "isodoc/VeltoISONode.h"

// Every node below `dir` as its path of names, sorted: two trees hold the
// same names when these lists are equal, whatever order each stores.
inline void CollectTreePaths(const orv::isodoc::VeltoISONodeTree& dir, const std::string& prefix,
                             std::vector<std::string>& out) {
    for (const auto& child : dir.Children()) {
        std::string path = prefix + "/" + child->name;
        out.push_back(path);
        if (child->IsDirectory())
            CollectTreePaths(static_cast<const orv::isodoc::VeltoISONodeTree&>(*child), path, out);
    }
}

inline std::vector<std::string> TreePaths(const orv::isodoc::VeltoISONodeTree& root) {
    std::vector<std::string> paths;
    CollectTreePaths(root, "", paths);
    std::sort(paths.begin(), paths.end());
    return paths;
}
