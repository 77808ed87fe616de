// Internal: the table that turns the layer's 32-bit handles into objects.
// Objects are shared so that a wait in progress keeps its object alive even
// when another thread closes the handle.
#pragma once

#include <cstdint>
#include <memory>

#include "NvOsTypes.h"

struct NvOsObject {
    virtual ~NvOsObject() = default;
};

// A fresh non-zero handle for the object; 0 when the table is exhausted.
NvOsHandle NvOsHandleAdd(std::shared_ptr<NvOsObject> object);
// The object of a handle, null when the handle is 0, unknown or closed.
std::shared_ptr<NvOsObject> NvOsHandleFind(NvOsHandle handle);
// Drops the handle; returns its object (null when it was unknown).
std::shared_ptr<NvOsObject> NvOsHandleRemove(NvOsHandle handle);

template <class T>
std::shared_ptr<T> NvOsHandleGet(NvOsHandle handle) {
    return std::dynamic_pointer_cast<T>(NvOsHandleFind(handle));
}
