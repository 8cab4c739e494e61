// The LDPC codec's files: an arbitrary text read as a matrix file (encoder and
// decoder tables) and as the option file; every refusal goes through the
// message sink, never past the text.
#include <cstdint>
#include <memory>
#include <string>

#include "OfficialAlg/ldpc/LdpcCodec.h"
#include "OfficialAlg/ldpc/LdpcTables.h"

namespace {
void Quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LdpcSetMessageSink(Quiet);
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::shared_ptr<const ldpc::EncoderTables> encoder;
    (void)ldpc::LoadEncoderTables(text, "fuzz", encoder);
    std::shared_ptr<const ldpc::DecoderTables> decoder;
    (void)ldpc::LoadDecoderTables(text, "fuzz", decoder);

    LDPC_CODEC_STATE* state = nullptr;
    LDPC_CODEC_PARAMS* params = nullptr;
    if (LdpcAllocState(&state, &params) == 0) {
        LdpcParseCfgText(state, text);
        LdpcFreeCodec(state);
    }
    return 0;
}
