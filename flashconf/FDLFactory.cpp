/*
 * Picks the descriptor for a flash ID and has it build its table. The constructor creates one
 * descriptor object per row of the registration list, each without a table as yet. GetFDL compares
 * the ID with the entries in order, remembers the first live match as the current descriptor and
 * runs its Init with the given paths. Releasing destroys the descriptors but keeps their entries,
 * so the lookup has to skip empty ones.
 */
#include "flashconf/FDLFactory.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Works on its own copy of the text. The lambda takes unsigned char because std::toupper has
// undefined behaviour for negative values, which a plain char may hold.
std::string ToUpper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Gives every part class a creation function with the same signature, returning the base pointer.
// That lets one plain array hold the creators of unrelated part classes.
template <class T>
std::unique_ptr<CFDL> Make() {
    return std::make_unique<T>();
}

// Holds a creator rather than an object, so the static list costs no descriptor until
// RegisterAllFDL runs. Several rows may name the same class; each still gets its own object.
struct Registration {
    std::unique_ptr<CFDL> (*make)();
    // Compared as a whole with the requested ID, so a row covers exactly one ID and not a family
    // of IDs sharing a prefix.
    const char* flashId;
};

// Registration order matters only for an ID registered twice: the lookup
// takes the first match.
const Registration kRegistrations[] = {
    {Make<C8NDBFDL>, "AD3A18030050"},

    {Make<CGCGFFDL>, "ECDE94C3A4CA"},
    {Make<CGCGFFDL>, "ECDE9443A4CA"},

    {Make<CB0KBFDL>, "89B47832AA01"},
    {Make<CB0KBFDL>, "2CB47832AA04"},
    {Make<CB0KBFDL>, "2CB47832AA05"},
    {Make<CB0KBFDL>, "2CCCF932AA04"},
    {Make<CB0KBFDL>, "2CCCF932AA05"},

    {Make<C3DV3_GFGMFDL>, "EC1A94F364C8"},
    {Make<C3DV3_GFGMFDL>, "EC1C945364C9"},

    {Make<CAFGAFDL>, "EC1C983F84CB"},
    {Make<CAFGAFDL>, "EC1F9A3F8CCB"},
    {Make<CAFGAFDL>, "EC5E983F84CB"},
    {Make<CAFGAFDL>, "EC1E983F84CB"},
    {Make<CAFGAFDL>, "EC1FD93F88CB"},
    {Make<CAFGAFDL>, "EC529B3F8ECB"},

    {Make<C3DV5_AFGBFDL>, "EC5C98BF84CC"},
    {Make<C3DV5_AFGBFDL>, "EC1C98BF84CC"},
    {Make<C3DV5_AFGBFDL>, "EC5E98BF84CC"},
    {Make<C3DV5_AFGBFDL>, "EC1E98BF84CC"},
    {Make<C3DV5_AFGBFDL>, "EC1ED9BF88CC"},
    {Make<C3DV5_AFGBFDL>, "EC5FD9BF88CC"},
    {Make<C3DV5_AFGBFDL>, "EC5C98AF84CD"},
    {Make<C3DV5_AFGBFDL>, "EC1C98AF84CD"},
    {Make<C3DV5_AFGBFDL>, "EC1E98AF84CD"},
    {Make<C3DV5_AFGBFDL>, "EC5E98AF84CD"},
    {Make<C3DV5_AFGBFDL>, "EC1ED9AF88CD"},
    {Make<C3DV5_AFGBFDL>, "EC5FD9AF88CD"},

    {Make<CB16AFDL>, "2CA40832A100"},
    {Make<CB16AFDL>, "2CA40832A104"},
    {Make<CB16AFDL>, "2CA40832A108"},
    {Make<CB16AFDL>, "89A40832A100"},
    {Make<CB16AFDL>, "89C48932A100"},

    {Make<Vaq_8T23FDL>, "983C98B37672"},
    {Make<Vaq_8T23FDL>, "983E99B37AF2"},
    {Make<Vaq_8T23FDL>, "453C98B37672"},
    {Make<Vaq_8T23FDL>, "453E98B37672"},
    {Make<Vaq_8T23FDL>, "453C98B376F2"},
    {Make<Vaq_8T23FDL>, "453E98B376F2"},
    {Make<Vaq_8T23FDL>, "983E98B376F2"},
    {Make<Vaq_8T23FDL>, "983E98B37672"},
    {Make<Vaq_8T23FDL>, "983C98B376F2"},

    {Make<CB17AFDL>, "2CC40832A600"},
    {Make<CB17AFDL>, "2CC40832A601"},
    {Make<CB17AFDL>, "89C40832A600"},

    {Make<CL06BFDL>, "2CC4E532AA04"},
    {Make<CL06BFDL>, "2CA46432AA04"},
    {Make<CL06BFDL>, "89A46432AA01"},

    {Make<CB05AFDL>, "2C845832A100"},
    {Make<CB05AFDL>, "2C845832A104"},

    {Make<CM16FDL>, "2CD40C32AA00"},
    {Make<CM16FDL>, "89D40C32AA00"},

    {Make<CB27AFDL>, "2CC41832A200"},
    {Make<CB27AFDL>, "2CC40832A200"},
    {Make<CB27AFDL>, "2CC41832A201"},
    {Make<CB27AFDL>, "2CC40832A201"},
    {Make<CB27AFDL>, "89C41832A200"},
    {Make<CB27AFDL>, "89C41832A201"},
    {Make<CB27AFDL>, "89C42832A200"},
    {Make<CB27AFDL>, "89C30832E604"},

    {Make<C8M2AFDL>, "AD5C282A0190"},

    {Make<C8A1AFDL>, "AD5E28221090"},

    {Make<CB27BFDL>, "2CC30832E600"},
    {Make<CB27BFDL>, "2CC30832E601"},
    {Make<CB27BFDL>, "2CC30832E604"},
    {Make<CB27BFDL>, "89C30832E600"},
    {Make<CB27BFDL>, "89C30832E601"},

    {Make<CB37RFDL>, "2CC37832EA10"},

    {Make<CB47RFDL>, "2CC30832EA30"},

    {Make<CN38AFDL>, "89D3AC32C600"},

    {Make<CB08TFDL>, "9BC348251000"},
    {Make<CB08TFDL>, "9BC449251000"},

    {Make<Vaq_8T24FDL>, "983C98B376E3"},
    {Make<Vaq_8T24FDL>, "983C98B3766B"},
    {Make<Vaq_8T24FDL>, "983E98B376E3"},
    {Make<Vaq_8T24FDL>, "983E98B3766B"},
    {Make<Vaq_8T24FDL>, "453E98B3766B"},
    {Make<Vaq_8T24FDL>, "453E98B3F66B"},
    {Make<Vaq_8T24FDL>, "983E9803766C"},
    {Make<Vaq_8T24FDL>, "453E9803766C"},
    {Make<Vaq_8T24FDL>, "983E98037664"},
    {Make<Vaq_8T24FDL>, "453E98037664"},
    {Make<Vaq_8T24FDL>, "98489803766C"},
    {Make<Vaq_8T24FDL>, "45489803766C"},
    {Make<Vaq_8T24FDL>, "984898037664"},
    {Make<Vaq_8T24FDL>, "454898037664"},
    {Make<Vaq_8T24FDL>, "453E98B37663"},
    {Make<Vaq_8T24FDL>, "453C98B3766B"},
    {Make<Vaq_8T24FDL>, "453C98B3F66B"},
    {Make<Vaq_8T24FDL>, "453C98B37663"},
    {Make<Vaq_8T24FDL>, "45739CB376E3"},
    {Make<Vaq_8T24FDL>, "98739CB376E3"},
    {Make<Vaq_8T24FDL>, "45739CB376EB"},
    {Make<Vaq_8T24FDL>, "98739CB376EB"},

    {Make<CK9F4FDL>, "ECDC189D5ECE"},

    {Make<CN28AFDL>, "2CD31C32C600"},
    {Make<CN28AFDL>, "2CD39C32C600"},
    {Make<CN28AFDL>, "2CA36032C600"},
    {Make<CN28AFDL>, "89D31C32C600"},

    {Make<CAFGMFDL>, "EC1C982F84C9"},
    {Make<CAFGMFDL>, "EC1ED92F88C9"},

    {Make<CADGAFDL>, "ECB694BF64C8"},

    {Make<C8A1MFDL>, "AD5E283300A0"},
    {Make<C8A1MFDL>, "AD7E283300A0"},
    {Make<C8A1MFDL>, "AD5E293300A0"},
    {Make<C8A1MFDL>, "AD7E293300A0"},
    {Make<C8A1MFDL>, "AD5E2A3300A0"},
    {Make<C8A1MFDL>, "AD7E2A3300A0"},
    {Make<C8A1MFDL>, "AD5E2B3300A0"},
    {Make<C8A1MFDL>, "AD7E2B3300A0"},
    {Make<C8A1MFDL>, "AD7E283300A2"},
    {Make<C8A1MFDL>, "AD3A18A36125"},

    {Make<C8D4MFDL>, "AD892C5330A0"},

    {Make<C8T2FFDL>, "AD3C15AB444A"},
    {Make<C8T2FFDL>, "AD3C16AB464A"},
    {Make<C8T2FFDL>, "AD3A15A7444A"},
    {Make<C8T2FFDL>, "AD3C16AB464A"},  // registered twice; the first entry is the one found
    {Make<C8T2FFDL>, "AD3E16AB464A"},
    {Make<C8T2FFDL>, "AD3A14AB424A"},

    {Make<Vaq_HYNIX_3DV6FDL>, "AD89285300B0"},
    {Make<Vaq_HYNIX_3DV6FDL>, "AD89295300B0"},
    {Make<Vaq_HYNIX_3DV6FDL>, "AD892A5300B0"},
    {Make<Vaq_HYNIX_3DV6FDL>, "AD892B5300B0"},
    {Make<Vaq_HYNIX_3DV6FDL>, "AD7E285302B0"},
    {Make<Vaq_HYNIX_3DV6FDL>, "AD7E285302B2"},
    {Make<Vaq_HYNIX_3DV6FDL>, "AD7E295302B0"},
    {Make<Vaq_HYNIX_3DV6FDL>, "AD7E2A5302B0"},
    {Make<Vaq_HYNIX_3DV6FDL>, "AD5E285302B0"},
    {Make<Vaq_HYNIX_3DV6FDL>, "AD5E295302B0"},
    {Make<Vaq_HYNIX_3DV6FDL>, "AD5E2A5302B0"},
    {Make<Vaq_HYNIX_3DV6FDL>, "AD7E280B00C0"},
    {Make<Vaq_HYNIX_3DV6FDL>, "AD89280B00C0"},
};
// Adding or removing a row breaks the build until this count is changed too, which catches a row
// lost or doubled by accident.
static_assert(std::size(kRegistrations) == 132);

}  // namespace

// All descriptors exist once this returns, but none has a table or flash configuration until
// GetFDL selects it.
CFDLFactory::CFDLFactory() { RegisterAllFDL(); }

CFDLFactory::~CFDLFactory() { ReleaseAllFDL(); }

// Appends to whatever the vector already holds. Called after a release, it puts 132 new entries
// behind the 132 empty ones, and the lookup then finds the new ones.
void CFDLFactory::RegisterAllFDL() {
    m_vecFdl.reserve(m_vecFdl.size() + std::size(kRegistrations));
    for (const Registration& r : kRegistrations) {
        _STR_FDL_ENTRY entry;
        entry.pFdl = r.make();
        // Copies at most FDL_FLASH_ID_LEN - 1 characters, which keeps the last byte of the buffer
        // for the terminator. Shorter IDs are padded with zeroes up to that limit.
        std::strncpy(entry.szFlashId, r.flashId, FDL_FLASH_ID_LEN - 1);
        // The entry is moved because it owns its descriptor. The descriptor stays at its heap
        // address, so growth of the vector does not invalidate m_pCurFdl.
        m_vecFdl.push_back(std::move(entry));
    }
}

// The current pointer refers to one of the objects destroyed here, so it has to be cleared along
// with them. Pointers that callers kept to a descriptor or its table are dead afterwards. A second
// call finds empty entries and changes nothing.
void CFDLFactory::ReleaseAllFDL() {
    for (_STR_FDL_ENTRY& entry : m_vecFdl) entry.pFdl.reset();
    m_pCurFdl = nullptr;
}

// The result is that of the descriptor's Init, or 0 if no live entry has the ID. For example,
// "2cc40832a600" is raised to capitals, matches the first CB17AFDL row and initialises that
// object. Asking for the same ID again reaches the same object, whose Init replaces the earlier
// table and configuration.
int CFDLFactory::GetFDL(std::string flashId, std::string flashTypePath, std::string flashIniPath,
                        std::string flashCqPath, std::string wordLineMapPath) {
    flashId = ToUpper(std::move(flashId));
    // Every entry is walked, however many registrations have been made; a
    // released entry has no descriptor to hand out and is passed over.
    for (_STR_FDL_ENTRY& entry : m_vecFdl) {
        // Skipping instead of stopping lets a live entry with the same ID further back be found
        // after a release and a new registration.
        if (!entry.pFdl) continue;
        // Both sides are raised to capitals, so neither the caller nor the registration list has
        // to keep to one letter case.
        if (ToUpper(entry.szFlashId) != flashId) continue;
        // Set before Init runs, so it points to the matched descriptor whatever Init returns.
        m_pCurFdl = entry.pFdl.get();
        // The virtual call reaches the part class, which receives the ID in capitals. Moving the
        // paths inside the loop is sound because the function returns here and no later pass uses
        // them.
        return m_pCurFdl->Init(flashId, std::move(flashTypePath), std::move(flashIniPath), std::move(flashCqPath),
                               std::move(wordLineMapPath));
    }
    // Without a match m_pCurFdl is left alone and still names the descriptor of the last match, so
    // callers have to go by the result.
    return 0;
}
