#pragma once

// The security metadata that a UAS Datalink packet carries as a nested local
// set (tag 48): the classification of the video and its marking details. Any
// display of such video shows the classification; the set is decoded here so
// that a host can. Each item is a BER-OID tag, a BER length and the value;
// unknown and retired items are kept raw. The functions hold no state and
// may be called from any thread; they never read past the bytes they are
// given.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_ar_engine/Export.h"
#include "qv_ar_engine/Klv.h"

namespace qvar {
namespace klv {

/// The security local set. A member is empty when its item was absent.
struct SecuritySet {
    std::optional<std::uint8_t> classification;         ///< tag 1: 1 UNCLASSIFIED, 2 RESTRICTED, 3 CONFIDENTIAL,
                                                        ///< 4 SECRET, 5 TOP SECRET
    std::optional<std::uint8_t> countryCodingMethod;    ///< tag 2: how tags 3 and 6 name countries (1 ISO-3166
                                                        ///< two-letter, 2 three-letter, ...; 14-16 GENC)
    std::optional<std::string> classifyingCountry;      ///< tag 3, e.g. "//USA"
    std::vector<std::string> sciShiInformation;         ///< tag 4, every occurrence in order
    std::optional<std::string> caveats;                 ///< tag 5, e.g. "FOUO"
    std::optional<std::string> releasingInstructions;   ///< tag 6, country codes separated by blanks
    std::optional<std::string> classifiedBy;            ///< tag 7
    std::optional<std::string> derivedFrom;             ///< tag 8
    std::optional<std::string> classificationReason;    ///< tag 9
    std::optional<std::string> declassificationDate;    ///< tag 10, YYYYMMDD
    std::optional<std::string> markingSystem;           ///< tag 11, classification and marking system
    std::optional<std::uint8_t> objectCountryCodingMethod;  ///< tag 12
    std::optional<std::string> objectCountryCodes;      ///< tag 13 (sent as UTF-16, big-endian; held as UTF-8)
    std::optional<std::string> classificationComments;  ///< tag 14
    std::optional<std::uint8_t> streamId;               ///< tag 19
    std::optional<std::uint16_t> transportStreamId;     ///< tag 20
    std::vector<std::uint8_t> itemDesignatorId;         ///< tag 21, sixteen bytes when present
    std::optional<std::uint16_t> version;               ///< tag 22, the set's version number
    std::optional<std::string> countryCodingMethodVersionDate;        ///< tag 23, YYYY-MM-DD
    std::optional<std::string> objectCountryCodingMethodVersionDate;  ///< tag 24, YYYY-MM-DD
    std::vector<RawItem> otherItems;            ///< unknown and retired items (such as 15-18)
};

/// The classification's name ("UNCLASSIFIED" ... "TOP SECRET"), empty for a
/// value the set does not define.
QVAR_EXPORT std::string securityClassificationName(std::uint8_t classification);

/// The marking a display shows: the classification's name, then "//" and the
/// SCI/SHI information, the caveats and "REL TO" the releasing instructions,
/// each when present (e.g. "SECRET//REL TO USA GBR"). Empty when the set has
/// no classification of a defined value.
QVAR_EXPORT std::string securityMarking(const SecuritySet& security);

/// Decodes the value of a tag-48 item (the nested set's items, without key
/// or length); nothing when an item's header or length runs past the bytes
/// or an item of a fixed size has another.
QVAR_EXPORT std::optional<SecuritySet> decodeSecuritySet(const std::uint8_t* value, std::size_t size);

/// Encodes a set as the value of a tag-48 item, items in tag order (other
/// items last, as given). The reverse of decodeSecuritySet.
QVAR_EXPORT std::vector<std::uint8_t> encodeSecuritySet(const SecuritySet& security);

}  // namespace klv
}  // namespace qvar
