#ifndef QVAR_TOOLKIT_POLLER_ANYSTORAGE_H
#define QVAR_TOOLKIT_POLLER_ANYSTORAGE_H

#include <any>
#include <string>
#include <unordered_map>

namespace toolkit {

// Named values of any type that users may attach to an object; the toolkit
// itself keeps nothing here. Not thread-safe.
class AnyStorage : public std::unordered_map<std::string, std::any> {};

}  // namespace toolkit

#endif
