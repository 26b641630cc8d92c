#pragma once

namespace kolu {

// Assigns a whole value to an observable property's field; true when it
// differed, so that the caller notifies only on a real change.
template<typename T>
bool assignChanged(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace kolu
