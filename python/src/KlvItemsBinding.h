#pragma once

// Every item of a UAS Datalink Local Set packet for Python: the registry of
// item definitions, the items of a packet in engineering units (or raw
// bytes), the four corner points, the nested security set and the encoder
// that writes items back into a packet.

#include <pybind11/pybind11.h>

namespace qvpy {

namespace py = pybind11;

/// Adds ItemFormat, ItemState, Classification, ItemDefinition, KlvItem,
/// UasDatalinkItems, SecuritySet, RawItem, CornerPoint, DecodedItems and their
/// functions to the module. Call after bindKlv and bindVmti.
void bindKlvItems(py::module_& module);

}  // namespace qvpy
