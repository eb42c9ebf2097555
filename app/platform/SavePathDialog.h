#pragma once

// Asks the user where to save a file.

#include <QString>

#include <optional>

class QWidget;

namespace platform {

class ISavePathDialog {
public:
    virtual ~ISavePathDialog() = default;
    // The chosen path, or none when the user cancels. GUI thread only.
    virtual std::optional<QString> ask(QWidget* parent, const QString& folder, const QString& suggestedName,
                                       const QString& filter) = 0;
};

class QtSavePathDialog final : public ISavePathDialog {
public:
    std::optional<QString> ask(QWidget* parent, const QString& folder, const QString& suggestedName,
                               const QString& filter) override;
};

}  // namespace platform
