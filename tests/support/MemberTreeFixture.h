#pragma once

#include "contacts/Members.h"

#include <memory>

namespace tulvex::test {

// A small member tree, arranged: 公司 > 销售部 > " 张三 " (blanks around the
// caption), "li Si" (mixed case); 公司 > 王五.
inline std::shared_ptr<MemberTree> SampleMemberTree()
{
    auto tree = std::make_shared<MemberTree>();
    const auto add = [&](const char* key, const char* caption, const char* parent, bool department) {
        TWXCORPData d;
        d.Key = QString::fromLatin1(key);
        d.Caption = QString::fromUtf8(caption);
        d.ParentKey = QString::fromLatin1(parent);
        d.IsDepartment = department ? 1 : 0;
        tree->addTopLevel(d);
    };
    add("dept.1", "公司", "", true);
    add("dept.2", "销售部", "dept.1", true);
    add("zs", " 张三 ", "dept.2", false);
    add("ls", "li Si", "dept.2", false);
    add("ww", "王五", "dept.1", false);
    tree->arrange(false);
    return tree;
}

} // namespace tulvex::test
