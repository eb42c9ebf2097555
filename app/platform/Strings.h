#pragma once

// Localised strings by key. A key missing from the table shows as itself.

#include <QString>

#include <map>

namespace platform {

class StringTable {
public:
    explicit StringTable(std::map<QString, QString> entries) : m_entries(std::move(entries)) {}
    QString lookup(const QString& key) const;

private:
    std::map<QString, QString> m_entries;
};

// The application's English table.
const StringTable& EnglishStrings();
// The text of a key in the application's table.
QString Localized(const QString& key);

}  // namespace platform
