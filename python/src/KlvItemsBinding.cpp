/*
 * Converts between Python values and the items of a UAS Datalink packet, and binds the classes and
 * functions through which Python reads, builds and writes them. A Python value comes in through
 * itemFrom and makeItem, which encode it by the registry's format and decode the bytes again, so a
 * built item has the form of a received one; itemValue goes the other way. The enum and named
 * tuple types sit in file-level pointers that bindKlvItems fills and the converters call through.
 * It must therefore run before any converter is used, and after the module has its DecodeStatus
 * attribute.
 */
#include "KlvItemsBinding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "EngineSupport.h"
#include "KlvFields.h"
#include "ResultTypes.h"
#include "qv_ar_engine/KlvItems.h"
#include "qv_ar_engine/KlvSecurity.h"
#include "qv_ar_engine/KlvVmti.h"

namespace qvpy {
namespace {

namespace klv = qvar::klv;
using klv::ItemFormat;
using klv::ItemState;

// Python names paired with the library's enumerators. The numbers Python sees are cast from the
// enumerators themselves, and ItemDefinition.format looks its member up by that number, so a
// format the registry uses needs a row here.
const std::pair<const char*, ItemFormat> kFormats[] = {
    {"CHECKSUM", ItemFormat::kChecksum},
    {"TIMESTAMP", ItemFormat::kTimestamp},
    {"TEXT", ItemFormat::kText},
    {"UNSIGNED_MAPPED", ItemFormat::kUnsignedMapped},
    {"SIGNED_MAPPED", ItemFormat::kSignedMapped},
    {"IMAPB", ItemFormat::kImapb},
    {"UNSIGNED", ItemFormat::kUnsigned},
    {"SIGNED", ItemFormat::kSigned},
    {"BYTES", ItemFormat::kBytes},
    {"LOCAL_SET", ItemFormat::kLocalSet},
    {"UAS_ITEM_SET", ItemFormat::kUasItemSet},
    {"SECURITY_SET", ItemFormat::kSecuritySet},
    {"VMTI_SET", ItemFormat::kVmtiSet},
    {"FRAME_RATE_PACK", ItemFormat::kFrameRatePack},
};

// KlvItem.state looks up its Python member by the enumerator's number, so a state without a row
// here could not be shown.
const std::pair<const char*, ItemState> kStates[] = {
    {"VALUE", ItemState::kValue},
    {"OUT_OF_RANGE", ItemState::kOutOfRange},
    {"MALFORMED", ItemState::kMalformed},
    {"UNKNOWN", ItemState::kUnknown},
};

// The classifications the security set defines, by their codes.
const std::pair<const char*, int> kClassifications[] = {
    {"UNCLASSIFIED", 1}, {"RESTRICTED", 2}, {"CONFIDENTIAL", 3}, {"SECRET", 4}, {"TOP_SECRET", 5},
};

// The module's types this part returns, created at import and kept for the
// whole process.
PyObject* gItemFormat = nullptr;
PyObject* gItemState = nullptr;
PyObject* gClassification = nullptr;
// Unlike its neighbours, this type is fetched from the module's attributes instead of being
// created here.
PyObject* gDecodeStatus = nullptr;
PyObject* gRawItem = nullptr;
PyObject* gCornerPoint = nullptr;
PyObject* gDecodedItems = nullptr;

// Takes the result of findUasItemDefinition unchecked: a null pointer, for a tag outside the
// registry, becomes None.
py::object definitionObject(const klv::ItemDefinition* definition) {
    if (definition == nullptr)
        return py::none();
    // The registry is static: the object refers to it without a copy.
    return py::cast(definition, py::return_value_policy::reference);
}

// The item's name in error messages. Without a definition only the number is left, so tag 200
// gives "item 200".
std::string itemLabel(std::uint32_t tag, const klv::ItemDefinition* definition) {
    std::string label = "item " + std::to_string(tag);
    if (definition != nullptr)
        label += " (" + std::string(definition->name) + ")";
    return label;
}

// Accepts whatever offers the buffer protocol, so bytearray, memoryview and NumPy arrays count
// too. That the elements are single bytes is checked afterwards, by KlvBytes.
bool isBytesLike(const py::handle& value) {
    return !py::isinstance<py::str>(value) && PyObject_CheckBuffer(value.ptr()) == 1;
}

// Declared ahead because makeItem and itemFrom call each other: the entries of a nested item set
// are items themselves.
klv::KlvItem itemFrom(const py::handle& value);

// The item of a tag holding a Python value, as a packet will carry it: the
// value is encoded by the item's format and decoded back (numbers come back
// rounded to the item's step). Bytes are taken as the item's value bytes
// and decoded as they stand. ValueError for a value the item cannot hold.
klv::KlvItem makeItem(std::uint32_t tag, const py::handle& value) {
    const klv::ItemDefinition* definition = klv::findUasItemDefinition(tag);
    // Comes before the registry check and the format switch, so bytes work for any tag, known or
    // not, and for any format. Nothing is refused for its content here: bytes that do not fit the
    // format come back as a MALFORMED item, without an exception.
    if (isBytesLike(value)) {
        KlvBytes bytes(value);
        return klv::decodeUasItem(tag, bytes.data(), bytes.size());
    }
    // Without a definition there is no format to encode a Python value by; only the bytes path
    // above can serve such a tag.
    if (definition == nullptr) {
        throw py::value_error("item " + std::to_string(tag) + " is not in the registry: give its value as bytes");
    }
    // Kept in a local because the conversions below take its c_str(), which must stay valid while
    // they build their messages.
    const std::string label = itemLabel(tag, definition);
    klv::KlvItem item;
    switch (definition->format) {
        case ItemFormat::kChecksum:
            throw py::value_error("the checksum item is written by the encoder, not given");
        case ItemFormat::kTimestamp:
        // integerInRange only holds the value to 64 bits, so -1 is refused here. Whether the
        // number fits the item's own length shows in the encoding step after the switch.
        case ItemFormat::kUnsigned:
            item = klv::uasIntegerItem(tag, integerInRange<std::uint64_t>(value, label.c_str()));
            break;
        case ItemFormat::kSigned:
            item = klv::uasSignedIntegerItem(tag, integerInRange<std::int64_t>(value, label.c_str()));
            break;
        // All four formats are set from one real number, a frame rate included. Python ints are
        // accepted as well as floats, since realNumber allows both.
        case ItemFormat::kUnsignedMapped:
        case ItemFormat::kSignedMapped:
        case ItemFormat::kImapb:
        case ItemFormat::kFrameRatePack:
            item = klv::uasNumberItem(tag, realNumber(value, label.c_str()));
            break;
        case ItemFormat::kText:
            item = klv::uasTextItem(tag, fromText(value, label.c_str()));
            break;
        // Bytes-like values have already returned above, so whatever reaches this case has the
        // wrong type.
        case ItemFormat::kBytes:
            throw py::type_error(label + " takes bytes");
        // Starts as an item of this tag with no value bytes; the entries go into items, from which
        // the value is encoded after the switch. Their values must be bytes, as a raw item has no
        // format to convert by.
        case ItemFormat::kLocalSet:
            item = klv::uasBytesItem(tag, {});
            item.items = rawItemsFrom(value, label.c_str());
            break;
        case ItemFormat::kUasItemSet:
            item = klv::uasBytesItem(tag, {});
            // Each entry goes through itemFrom, so a (tag, value) pair is converted and checked by
            // its own tag's format, and an error names the nested item rather than the set. The
            // recursion lets a nested set hold further sets.
            for (const py::handle& nested : py::iterable(py::reinterpret_borrow<py::object>(value))) {
                item.uasItems.push_back(itemFrom(nested));
            }
            break;
        case ItemFormat::kSecuritySet:
            // Checked before the cast so that a wrong type gives a TypeError naming the item, in
            // place of pybind11's general cast error.
            if (!py::isinstance<klv::SecuritySet>(value))
                throw py::type_error(label + " takes a SecuritySet");
            item = klv::uasSecurityItem(value.cast<klv::SecuritySet>());
            break;
        case ItemFormat::kVmtiSet:
            if (!py::isinstance<klv::VmtiSet>(value))
                throw py::type_error(label + " takes a VmtiSet");
            item = klv::uasVmtiItem(value.cast<klv::VmtiSet>());
            break;
    }
    // The range check is done by trying: the encoder returns no bytes for a value it cannot write,
    // and decoding what it did write shows what a receiver would read.
    const std::optional<std::vector<std::uint8_t>> bytes = klv::encodeUasItemValue(item);
    klv::KlvItem written;
    if (bytes)
        written = klv::decodeUasItem(tag, bytes->data(), bytes->size());
    // Bytes alone are not enough. A value whose encoding reads back as OUT_OF_RANGE or MALFORMED
    // is refused too, so an item built from a Python value other than bytes is always in state
    // VALUE.
    if (!bytes || written.state != ItemState::kValue) {
        std::string range;
        // Equal ends mean the definition has no range to show. A signed mapping's lower end is
        // -maximum, not minimum: with maximum 90 and unit deg the text is " (-90.0 .. 90.0 deg)".
        if (definition->minimum != definition->maximum) {
            range = " (" +
                    py::repr(py::float_(definition->format == ItemFormat::kSignedMapped ? -definition->maximum
                                                                                        : definition->minimum))
                        .cast<std::string>() +
                    " .. " + py::repr(py::float_(definition->maximum)).cast<std::string>() + " " +
                    definition->unit + ")";
        }
        throw py::value_error(label + " cannot hold " + py::repr(value).cast<std::string>() + range);
    }
    // Returns the decoded item, not the one built above, so that its value and its raw bytes
    // agree. The number read back may therefore differ slightly from the one given.
    return written;
}

// A KlvItem, or a (tag, value) pair made into one.
klv::KlvItem itemFrom(const py::handle& value) {
    // An existing item is copied as it is, whatever its state, so MALFORMED and UNKNOWN items
    // taken from one packet can be passed on to another.
    if (py::isinstance<klv::KlvItem>(value))
        return value.cast<klv::KlvItem>();
    // Only a tuple counts as a pair, which includes tuple subclasses such as RawItem; a
    // two-element list falls through to the TypeError.
    if (py::isinstance<py::tuple>(value) && py::len(value) == 2) {
        const py::tuple pair = py::reinterpret_borrow<py::tuple>(value);
        return makeItem(integerInRange<std::uint32_t>(pair[0], "tag"), pair[1]);
    }
    throw py::type_error("items must be KlvItem objects or (tag, value) pairs");
}

// The state is settled before the format is looked at: only an item in state VALUE with a
// definition reaches the switch, so the definition can be dereferenced there.
py::object itemValue(const klv::KlvItem& item) {
    if (item.state == ItemState::kUnknown || item.state == ItemState::kMalformed)
        return toBytes(item.raw);
    if (item.state == ItemState::kOutOfRange || item.definition == nullptr)
        return py::none();
    switch (item.definition->format) {
        // A checksum read from a packet can be shown as an integer, although makeItem refuses to
        // take one.
        case ItemFormat::kChecksum:
        case ItemFormat::kTimestamp:
        case ItemFormat::kUnsigned:
            return py::int_(item.integer);
        case ItemFormat::kSigned:
            return py::int_(item.signedInteger);
        case ItemFormat::kUnsignedMapped:
        case ItemFormat::kSignedMapped:
        case ItemFormat::kImapb:
        case ItemFormat::kFrameRatePack:
            return py::float_(item.number);
        case ItemFormat::kText:
            return toText(item.text);
        case ItemFormat::kBytes:
            return toBytes(item.raw);
        case ItemFormat::kLocalSet: {
            py::list items;
            for (const klv::RawItem& nested : item.items)
                items.append(makeRawItem(nested));
            return items;
        }
        // pybind11's STL conversion turns the vector into a new list of KlvItem objects.
        case ItemFormat::kUasItemSet:
            return py::cast(item.uasItems);
        // The set is decoded anew from the raw bytes at each read, so changing the returned object
        // does not change the item. If the bytes do not decode as a set, they are returned
        // themselves.
        case ItemFormat::kSecuritySet: {
            std::optional<klv::SecuritySet> security = klv::decodeSecuritySet(item.raw.data(), item.raw.size());
            return security ? py::cast(std::move(*security)) : toBytes(item.raw);
        }
        // Works as for the security set. The conversion needs klv::VmtiSet to be registered with
        // pybind11 by the time a value is read.
        case ItemFormat::kVmtiSet: {
            std::optional<klv::VmtiSet> vmti = klv::decodeVmtiSet(item.raw.data(), item.raw.size());
            return vmti ? py::cast(std::move(*vmti)) : toBytes(item.raw);
        }
    }
    // Reached when no case matches the format; the bytes are then the best value there is.
    return toBytes(item.raw);
}

// The bytes an item is written as (what it was read from, for a decoded one).
std::vector<std::uint8_t> itemBytes(const klv::KlvItem& item) {
    // Bytes already present win, which keeps a received item exactly as it was sent. For UNKNOWN
    // and MALFORMED items an empty raw is the true value, of length zero, and must not be encoded
    // anew.
    if (!item.raw.empty() || item.state == ItemState::kUnknown || item.state == ItemState::kMalformed) {
        return item.raw;
    }
    // An item that cannot be encoded yields empty bytes here, not an exception.
    return klv::encodeUasItemValue(item).value_or(std::vector<std::uint8_t>{});
}

// None stands for an incomplete set of corners. Otherwise the result is a tuple of CornerPoint in
// the array's order, so gCornerPoint must be set.
py::object cornersObject(const std::optional<std::array<klv::CornerPoint, 4>>& corners) {
    if (!corners)
        return py::none();
    py::list points;
    for (const klv::CornerPoint& point : *corners) {
        points.append(py::handle(gCornerPoint)(point.latitude, point.longitude));
    }
    return py::tuple(points);
}

// The lookup behind items[tag]. It returns a reference into the packet's list, which pybind11's
// default policy for lvalue references copies, so the Python item does not depend on the packet
// object staying alive.
const klv::KlvItem& itemOfTag(const klv::UasDatalinkItems& self, std::uint32_t tag) {
    const klv::KlvItem* item = self.find(tag);
    if (item == nullptr)
        throw py::key_error(std::to_string(tag));
    return *item;
}

// Builds a default T as a Python object and sets the keywords through its properties, so the
// constructor makes the same checks as later assignments and refuses unknown names with TypeError.
// T must be copyable and already bound when this is called, since it is converted to Python and
// back.
template <typename T>
T byKeywords(const py::kwargs& keywords) {
    py::object self = py::cast(T{});
    assignKeywords(self, keywords);
    return self.cast<T>();
}

// Looks the code up in the table first, because the enum has no member for other codes: 4 gives
// Classification.SECRET, while 9 stays the plain int 9. A received set with an undefined code can
// therefore still be read.
py::object classificationObject(std::uint8_t value) {
    for (const auto& entry : kClassifications) {
        if (entry.second == value)
            return py::handle(gClassification)(static_cast<int>(value));
    }
    return py::int_(value);
}

// Called from bindKlvItems. It creates the Classification enum before the class whose getter
// returns its members.
void bindSecurity(py::module_& module) {
    py::list classifications;
    for (const auto& entry : kClassifications)
        classifications.append(py::make_tuple(entry.first, entry.second));
    gClassification = addIntEnum(module, "Classification", classifications,
                                 "The classifications of the security set: UNCLASSIFIED 1, RESTRICTED 2, "
                                 "CONFIDENTIAL 3, SECRET 4, TOP_SECRET 5.")
                          .ptr();

    py::class_<klv::SecuritySet> security(module, "SecuritySet",
                                          "The security metadata of a packet (UAS Datalink item 48): the video's "
                                          "classification and its marking details. A member is None (or empty) "
                                          "when its item was absent. Keyword arguments set members: "
                                          "SecuritySet(classification=Classification.SECRET, "
                                          "releasing_instructions='USA GBR').");
    security.def(py::init(&byKeywords<klv::SecuritySet>));
    security.def_property(
        "classification",
        [](const klv::SecuritySet& self) {
            return self.classification ? classificationObject(*self.classification) : py::object(py::none());
        },
        [](klv::SecuritySet& self, const py::object& value) {
            if (value.is_none()) {
                self.classification.reset();
            } else {
                // Checks only that the code fits in a byte, 0 to 255. A code outside the table,
                // such as 9, is stored and reads back as an int, but 300 raises ValueError.
                self.classification = integerInRange<std::uint8_t>(value, "classification");
            }
        },
        "tag 1: a Classification (or the plain int of a code the set does not define)");
    // optionalField picks its checks by the member's C++ type: str for text, a range check for
    // integers. Its setter keeps the name as a bare pointer, so names passed here must be string
    // literals or live as long as the process.
    optionalField(
        security, "country_coding_method", &klv::SecuritySet::countryCodingMethod,
        "tag 2: how classifying_country and releasing_instructions name countries (1 ISO-3166 two-letter, "
        "2 three-letter, ...; 14-16 GENC)");
    optionalField(security, "classifying_country", &klv::SecuritySet::classifyingCountry, "tag 3, e.g. '//USA'");
    // The getter builds a new list at each read, so appending to it leaves the set unchanged; the
    // whole list must be assigned back.
    security.def_property(
        "sci_shi_information",
        [](const klv::SecuritySet& self) {
            py::list texts;
            for (const std::string& text : self.sciShiInformation)
                texts.append(toText(text));
            return texts;
        },
        [](klv::SecuritySet& self, const py::iterable& texts) {
            // Collected in a local list first, so an entry that is not a str raises while the
            // member still holds its old texts.
            std::vector<std::string> list;
            for (const py::handle& text : texts)
                list.push_back(fromText(text, "sci_shi_information"));
            self.sciShiInformation = std::move(list);
        },
        "tag 4, every occurrence in order: a list of str (a copy)");
    optionalField(security, "caveats", &klv::SecuritySet::caveats, "tag 5, e.g. 'FOUO'");
    optionalField(security, "releasing_instructions", &klv::SecuritySet::releasingInstructions,
                  "tag 6, country codes separated by blanks");
    optionalField(security, "classified_by", &klv::SecuritySet::classifiedBy, "tag 7");
    optionalField(security, "derived_from", &klv::SecuritySet::derivedFrom, "tag 8");
    optionalField(security, "classification_reason", &klv::SecuritySet::classificationReason, "tag 9");
    optionalField(security, "declassification_date", &klv::SecuritySet::declassificationDate, "tag 10, YYYYMMDD");
    optionalField(security, "marking_system", &klv::SecuritySet::markingSystem,
                  "tag 11, the classification and marking system");
    optionalField(security, "object_country_coding_method", &klv::SecuritySet::objectCountryCodingMethod,
                  "tag 12");
    optionalField(security, "object_country_codes", &klv::SecuritySet::objectCountryCodes,
                  "tag 13 (sent as UTF-16, big-endian)");
    optionalField(security, "classification_comments", &klv::SecuritySet::classificationComments, "tag 14");
    optionalField(security, "stream_id", &klv::SecuritySet::streamId, "tag 19");
    optionalField(security, "transport_stream_id", &klv::SecuritySet::transportStreamId, "tag 20");
    // Absence is an empty byte string here, not None. Assign b'' to clear it, as None has no
    // buffer and raises TypeError.
    bytesField(security, "item_designator_id", &klv::SecuritySet::itemDesignatorId,
               "tag 21, sixteen bytes when present (empty when absent)");
    optionalField(security, "version", &klv::SecuritySet::version, "tag 22, the set's version number");
    optionalField(security, "country_coding_method_version_date",
                  &klv::SecuritySet::countryCodingMethodVersionDate, "tag 23, YYYY-MM-DD");
    optionalField(security, "object_country_coding_method_version_date",
                  &klv::SecuritySet::objectCountryCodingMethodVersionDate, "tag 24, YYYY-MM-DD");
    rawItemsField(security, "other_items", &klv::SecuritySet::otherItems,
                  "unknown and retired items as RawItem(tag, value), written last");
    // Worked out from the other members at each read, so it follows any change to them and has no
    // setter.
    security.def_property_readonly(
        "marking", [](const klv::SecuritySet& self) { return toText(klv::securityMarking(self)); },
        "The marking a display shows: the classification's name, then '//' and the SCI/SHI information, the "
        "caveats and 'REL TO' the releasing instructions, each when present (e.g. 'SECRET//REL TO USA GBR'); "
        "empty "
        "without a defined classification.");
    security.def("__repr__", [](const klv::SecuritySet& self) {
        return "SecuritySet(" + py::repr(py::str(klv::securityMarking(self))).cast<std::string>() + ")";
    });

    module.def(
        "security_classification_name",
        [](const py::object& classification) {
            // Taking a py::object and checking it here gives ValueError for an integer beyond a
            // byte; a std::uint8_t parameter would make pybind11 raise TypeError instead.
            return klv::securityClassificationName(integerInRange<std::uint8_t>(classification, "classification"));
        },
        py::arg("classification"),
        "The classification's name ('UNCLASSIFIED' ... 'TOP SECRET'), empty for a code the set does not define.");
    module.def(
        "decode_security_set",
        [](const py::object& data) -> py::object {
            // Holds the caller's buffer until the function returns, which covers the whole
            // decoding through bare pointers.
            KlvBytes bytes(data);
            std::optional<klv::SecuritySet> decoded = klv::decodeSecuritySet(bytes.data(), bytes.size());
            return decoded ? py::cast(std::move(*decoded)) : py::object(py::none());
        },
        py::arg("data"),
        "Decodes the value of a UAS Datalink item 48 (the nested set's items) into a SecuritySet; None when an "
        "item runs past the data or an item of a fixed size has another.");
    module.def(
        "encode_security_set",
        [](const klv::SecuritySet& security) { return toBytes(klv::encodeSecuritySet(security)); },
        py::arg("security"), "Encodes a set as the value of a UAS Datalink item 48, items in tag order.");
}

}  // namespace

// Outside the unnamed namespace because KlvFields.h declares it for rawItemsField, which is a
// template used by other bindings. It calls through gRawItem, so bindKlvItems must have run.
py::object makeRawItem(const klv::RawItem& item) { return py::handle(gRawItem)(item.tag, toBytes(item.value)); }

std::vector<klv::RawItem> rawItemsFrom(const py::handle& items, const char* field) {
    std::vector<klv::RawItem> list;
    for (const py::handle& entry : py::iterable(py::reinterpret_borrow<py::object>(items))) {
        // Converts the entry to a tuple, so a list such as [5, b'x'] works as well as a RawItem.
        // This is looser than itemFrom, which insists on a tuple.
        const py::tuple pair = py::tuple(py::reinterpret_borrow<py::object>(entry));
        if (pair.size() != 2)
            throw py::value_error(std::string(field) + " takes (tag, value) pairs");
        // The bytes are copied into the vector, so the result does not depend on the Python
        // objects afterwards. Order and repeated tags are kept.
        list.push_back({integerInRange<std::uint32_t>(pair[0], "tag"), KlvBytes(pair[1]).vector()});
    }
    return list;
}

void bindKlvItems(py::module_& module) {
    // The reference is released on purpose: the bare pointer then owns it, and the type stays
    // alive for as long as the process. An absent DecodeStatus attribute raises here, at import.
    gDecodeStatus = py::object(module.attr("DecodeStatus")).release().ptr();
    py::list formats;
    for (const auto& entry : kFormats)
        formats.append(py::make_tuple(entry.first, static_cast<int>(entry.second)));
    gItemFormat =
        addIntEnum(module, "ItemFormat", formats,
                   "How an item's bytes become its value: CHECKSUM and TIMESTAMP (integers), TEXT, "
                   "UNSIGNED_MAPPED and SIGNED_MAPPED (integers mapped onto minimum .. maximum; the most "
                   "negative signed integer means 'out of range'), IMAPB (the floating-point-to-integer "
                   "mapping), UNSIGNED and SIGNED (codes, counts, flags), BYTES, LOCAL_SET (a nested set "
                   "kept as raw items), UAS_ITEM_SET (a nested set of this set's own items), SECURITY_SET, "
                   "VMTI_SET, FRAME_RATE_PACK (frames per second).")
            .ptr();
    py::list states;
    for (const auto& entry : kStates)
        states.append(py::make_tuple(entry.first, static_cast<int>(entry.second)));
    gItemState = addIntEnum(module, "ItemState", states,
                            "What an item's bytes came to: VALUE, decoded; OUT_OF_RANGE, the reserved 'out of "
                            "range' value; MALFORMED, bytes that do not fit the item's format; UNKNOWN, a tag the "
                            "registry does not define. MALFORMED and UNKNOWN items keep their bytes as the value.")
                     .ptr();
    // Needed by makeRawItem, and so by each property that lists raw items.
    gRawItem =
        addNamedTuple(module, "RawItem", "tag value", "An item kept as it stood: its tag and value bytes.").ptr();
    gCornerPoint = addNamedTuple(module, "CornerPoint", "latitude longitude",
                                 "A corner of the image on the ground: degrees (WGS 84).")
                       .ptr();
    gDecodedItems =
        addNamedTuple(module, "DecodedItems", "status items size",
                      "One packet decoded into all its items: status, a DecodeStatus (the same as "
                      "decode_uas_datalink_set gives); items, a UasDatalinkItems when status is OK, else "
                      "None; size, the packet's bytes when OK, else 0.")
            .ptr();

    bindSecurity(module);

    // Has no constructor, so Python only gets definitions from the registry. The objects refer to
    // the registry's own entries, as definitionObject makes them without a copy.
    py::class_<klv::ItemDefinition> definition(module, "ItemDefinition",
                                               "One item of the UAS Datalink registry: its tag, name, format, "
                                               "length in bytes, range and unit. Read-only.");
    definition.def_property_readonly(
        "tag", [](const klv::ItemDefinition& self) { return self.tag; }, "the item's tag");
    definition.def_property_readonly(
        "name", [](const klv::ItemDefinition& self) { return std::string(self.name); },
        "the item's name, e.g. 'Platform Heading Angle'");
    definition.def_property_readonly(
        "format",
        [](const klv::ItemDefinition& self) { return py::handle(gItemFormat)(static_cast<int>(self.format)); },
        "an ItemFormat");
    definition.def_property_readonly(
        "length", [](const klv::ItemDefinition& self) { return self.length; },
        "the value's length in bytes (for variable items the length the encoder writes; 0 for text and sets)");
    definition.def_property_readonly(
        "variable", [](const klv::ItemDefinition& self) { return self.variable; },
        "whether other lengths are accepted");
    definition.def_property_readonly(
        "minimum", [](const klv::ItemDefinition& self) { return self.minimum; },
        "the lower end of a mapped item's range (a signed mapping's is -maximum)");
    definition.def_property_readonly(
        "maximum", [](const klv::ItemDefinition& self) { return self.maximum; },
        "the upper end of a mapped item's range");
    definition.def_property_readonly(
        "unit", [](const klv::ItemDefinition& self) { return std::string(self.unit); },
        "'deg', 'm', 'm/s', 's', 'us', ..., empty for codes, text and sets");
    definition.def(
        "step", [](const klv::ItemDefinition& self, std::size_t length) { return klv::uasItemStep(self, length); },
        py::arg("length") = 0,
        "The change of value one integer step of the item's mapping makes at its length (or the given length for "
        "variable IMAPB items); 1 for integers, 0 for items that are not numbers.");
    definition.def("__repr__", [](const klv::ItemDefinition& self) {
        return "ItemDefinition(" + std::to_string(self.tag) + ", '" + self.name + "')";
    });

    module.def(
        "uas_item_definitions",
        []() {
            py::list definitions;
            // The loop variable must stay a reference. definitionObject hands its address to
            // Python without copying, and a by-value variable would leave each object pointing at
            // a dead local.
            for (const klv::ItemDefinition& each : klv::uasItemDefinitions()) {
                definitions.append(definitionObject(&each));
            }
            return definitions;
        },
        "The registry of UAS Datalink items in tag order: a list of ItemDefinition, tags 1 to 143.");
    module.def(
        "find_uas_item_definition",
        [](const py::object& tag) {
            // A negative tag or one beyond 32 bits raises ValueError; a tag in that range which
            // the registry lacks gives None.
            return definitionObject(klv::findUasItemDefinition(integerInRange<std::uint32_t>(tag, "tag")));
        },
        py::arg("tag"), "The ItemDefinition of a tag, or None when the registry does not define it.");

    // The class has no setters, so an item's tag, state and bytes cannot drift apart from Python;
    // to change a value, make a new item.
    py::class_<klv::KlvItem> item(
        module, "KlvItem",
        "One item of a packet. KlvItem(tag, value) makes the item as a packet will carry "
        "it: numbers in the item's unit (rounded to its step), int for codes, counts and "
        "time stamps, str for text, a SecuritySet for item 48, a VmtiSet for item 74, a "
        "list of items or (tag, value) pairs for the segment and amend sets (100, 101), a "
        "list of (tag, bytes) for other nested sets, or bytes for any item (its value "
        "bytes, decoded as they stand). ValueError for a value the item cannot hold.");
    item.def(py::init([](const py::object& tag, const py::object& value) {
                 return makeItem(integerInRange<std::uint32_t>(tag, "tag"), value);
             }),
             py::arg("tag"), py::arg("value"));
    item.def_static(
        "out_of_range",
        [](const py::object& tagObject) {
            const std::uint32_t tag = integerInRange<std::uint32_t>(tagObject, "tag");
            const klv::ItemDefinition* found = klv::findUasItemDefinition(tag);
            // The null test must come first, as the format is read through the pointer. Only these
            // two formats are accepted.
            if (found == nullptr ||
                (found->format != ItemFormat::kSignedMapped && found->format != ItemFormat::kImapb)) {
                throw py::value_error(itemLabel(tag, found) + " has no reserved 'out of range' value");
            }
            // The 0 is a placeholder. Setting the state afterwards is what asks the encoder for
            // the reserved code in place of the number.
            klv::KlvItem reserved = klv::uasNumberItem(tag, 0);
            reserved.state = ItemState::kOutOfRange;
            // The result is dereferenced without a test, which relies on the encoder having
            // reserved bytes for both formats admitted above.
            const std::vector<std::uint8_t> bytes = *klv::encodeUasItemValue(reserved);
            // Decoding the bytes gives an item like one read from a packet, with its raw bytes
            // filled in.
            return klv::decodeUasItem(tag, bytes.data(), bytes.size());
        },
        py::arg("tag"),
        "The item of a signed mapped or IMAPB tag holding its reserved 'out of range' value. ValueError for other "
        "tags.");
    item.def_readonly("tag", &klv::KlvItem::tag, "the item's tag");
    item.def_property_readonly(
        "name",
        [](const klv::KlvItem& self) -> py::object {
            return self.definition != nullptr ? py::object(py::str(self.definition->name))
                                              : py::object(py::none());
        },
        "the item's name, or None for a tag the registry does not define");
    item.def_property_readonly(
        "definition", [](const klv::KlvItem& self) { return definitionObject(self.definition); },
        "the item's ItemDefinition, or None for a tag the registry does not define");
    item.def_property_readonly(
        "state", [](const klv::KlvItem& self) { return py::handle(gItemState)(static_cast<int>(self.state)); },
        "an ItemState");
    item.def_property_readonly(
        "unit",
        [](const klv::KlvItem& self) {
            return std::string(self.definition != nullptr ? self.definition->unit : "");
        },
        "the unit of a number ('deg', 'm', ...), empty otherwise");
    // Converted anew at each read. Lists and sets that come out are separate objects, and changing
    // them has no effect on the item.
    item.def_property_readonly(
        "value", &itemValue,
        "The value: float in the item's unit for mapped, IMAPB and frame-rate items; int for "
        "codes, counts and time stamps; str for text; bytes for byte items; a list of "
        "RawItem for nested sets, of KlvItem for the segment and amend sets; a SecuritySet "
        "or VmtiSet. None for OUT_OF_RANGE; the value bytes for MALFORMED and UNKNOWN.");
    item.def_property_readonly(
        "raw", [](const klv::KlvItem& self) { return toBytes(itemBytes(self)); }, "the value bytes");
    item.def("__repr__", [](const klv::KlvItem& self) {
        return "KlvItem(" + std::to_string(self.tag) + ", " + py::repr(itemValue(self)).cast<std::string>() + ")";
    });
    // Items are equal when tag, state and value bytes agree, so two numbers that round to the same
    // step make equal items. For another type NotImplemented is returned, which lets Python try
    // the other operand and then answer False for ==.
    item.def("__eq__", [](const klv::KlvItem& self, const py::object& other) -> py::object {
        if (!py::isinstance<klv::KlvItem>(other))
            return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        const klv::KlvItem& that = other.cast<const klv::KlvItem&>();
        return py::bool_(self.tag == that.tag && self.state == that.state && itemBytes(self) == itemBytes(that));
    });
    // Equal items would have to hash alike, which the default hash by identity does not give. None
    // makes items unhashable, so they cannot be dict keys or set members.
    item.attr("__hash__") = py::none();

    py::class_<klv::UasDatalinkItems> items(
        module, "UasDatalinkItems",
        "Every item of one packet, in packet order, the checksum item included. "
        "items[tag] is the first item of a tag (KeyError when absent), "
        "tag in items tells whether one is there, iterating gives the items.");
    // Returned by value: Python gets a new list of copied items, and editing it does not change
    // the packet object.
    items.def_property_readonly(
        "items", [](const klv::UasDatalinkItems& self) { return self.items; }, "the items: a list of KlvItem");
    // The tag is a plain integer parameter here, so pybind11 itself refuses a negative or
    // oversized one, with TypeError and not the ValueError of integerInRange.
    items.def(
        "find",
        [](const klv::UasDatalinkItems& self, std::uint32_t tag) -> py::object {
            const klv::KlvItem* found = self.find(tag);
            return found != nullptr ? py::cast(*found) : py::object(py::none());
        },
        py::arg("tag"), "The first item of a tag, or None.");
    items.def("number", &klv::UasDatalinkItems::number, py::arg("tag"),
              "The number of the first item of a tag, in its unit, when it decoded to a value; else None.");
    items.def_property_readonly(
        "security", [](const klv::UasDatalinkItems& self) { return self.security; },
        "item 48 as a SecuritySet, when present and well formed; else None");
    items.def_property_readonly(
        "vmti", [](const klv::UasDatalinkItems& self) { return self.vmti; },
        "item 74 as a VmtiSet, when present and well formed; else None");
    items.def_property_readonly(
        "offset_corners", [](const klv::UasDatalinkItems& self) { return cornersObject(self.offsetCorners); },
        "the offset corners (items 26 to 33) added to the frame centre (23, 24): four CornerPoint, points 1 to 4, "
        "when all ten items hold values; else None");
    items.def_property_readonly(
        "full_corners", [](const klv::UasDatalinkItems& self) { return cornersObject(self.fullCorners); },
        "the corners of items 82 to 89: four CornerPoint, points 1 to 4, when all eight hold values; else None");
    items.def("__len__", [](const klv::UasDatalinkItems& self) { return self.items.size(); });
    // The index is a tag, not a position: items[0] looks for tag 0, although len() and iteration
    // treat the object as a sequence of items.
    items.def("__getitem__", &itemOfTag, py::arg("tag"));
    items.def("__contains__",
              [](const klv::UasDatalinkItems& self, std::uint32_t tag) { return self.find(tag) != nullptr; });
    // Iterates over a list copied at this moment; the iterator holds the reference that keeps that
    // list alive.
    items.def("__iter__", [](const klv::UasDatalinkItems& self) { return py::iter(py::cast(self.items)); });
    items.def("__repr__", [](const klv::UasDatalinkItems& self) {
        return "UasDatalinkItems(" + std::to_string(self.items.size()) + " items)";
    });

    module.def(
        "decode_uas_datalink_items",
        [](const py::object& data) {
            KlvBytes bytes(data);
            // Declared outside the block below so that the result outlives it and can be turned
            // into Python objects afterwards.
            klv::DecodedItems decoded;
            {
                // Other Python threads can run while the packet is decoded. Nothing in this block
                // may touch a Python object; the buffer view was taken before it, and the
                // conversions wait until it has ended.
                GilRelease release;
                decoded = klv::decodeUasDatalinkItems(bytes.data(), bytes.size());
            }
            const bool ok = decoded.status == klv::DecodeStatus::kOk;
            // A refused packet is reported by its status with None and 0, not by an exception, so
            // a caller must look at status before using items.
            return py::handle(gDecodedItems)(py::handle(gDecodeStatus)(static_cast<int>(decoded.status)),
                                             ok ? py::cast(std::move(decoded.items)) : py::object(py::none()),
                                             ok ? decoded.size : 0);
        },
        py::call_guard<ModuleCall>(), py::arg("data"),
        "Decodes the packet at the start of data (bytes-like) into all its items: a DecodedItems(status, items, "
        "size). A packet is taken or refused as decode_uas_datalink_set does; within it an item that does not fit "
        "its format is kept MALFORMED, an unknown tag UNKNOWN.");
    module.def(
        "decode_uas_item",
        [](const py::object& tag, const py::object& value) {
            KlvBytes bytes(value);
            return klv::decodeUasItem(integerInRange<std::uint32_t>(tag, "tag"), bytes.data(), bytes.size());
        },
        py::arg("tag"), py::arg("value"), "Decodes one item's value bytes by the registry into a KlvItem.");
    module.def(
        "encode_uas_datalink_items",
        [](const py::iterable& values) {
            // All entries are converted before any encoding, so a bad one raises and no partial
            // packet is returned. Any iterable will do, a generator included, since it is walked
            // once.
            std::vector<klv::KlvItem> list;
            for (const py::handle& value : values)
                list.push_back(itemFrom(value));
            return toBytes(klv::encodeUasDatalinkItems(list));
        },
        py::arg("items"),
        "Encodes items (KlvItem objects or (tag, value) pairs) as one packet in the order given: key, length, the "
        "items and the checksum (a checksum item among them is left out). ValueError for a value an item cannot "
        "hold.");
}

}  // namespace qvpy
