// Where the Quor database lives: the alias the host application keeps in the
// user's settings store.
#pragma once

#include <QString>
#include <stdexcept>

namespace quor {

// An error of the settings-store reader.
class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The directory stored under the alias name in the user's store
// (organisation "Larder", application "Alias"), or an empty text when the
// store or the value is missing. Raises ERegistryException when the value is
// not text.
QString GetAliasPath(const QString& AliasName);

} // namespace quor
