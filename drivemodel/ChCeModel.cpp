/*
 * Empties both population models, so that a walk over their maps finds no channel or CE present.
 */
#include "drivemodel/ChCeModel.h"

#include <cstring>

void InitChannelModel(_STR_CHANNEL_MODEL& model) {
    model.byChannelNum = 0;
    std::memset(model.abyChannel, CHCE_MODEL_ABSENT, sizeof(model.abyChannel));
}

void InitCeModel(_STR_CE_MODEL& model) {
    model.byCeNum = 0;
    std::memset(model.abyCe, CHCE_MODEL_ABSENT, sizeof(model.abyCe));
}
