#pragma once

#include <QString>
#include <stdexcept>

namespace tulvex {

// The one exception type of the core: a text meant for the operator.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& text)
        : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const noexcept { return text_; }

private:
    QString text_;
};

} // namespace tulvex
