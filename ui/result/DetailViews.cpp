/*
 * Maps a port count to the template ids of the result views, and builds blank pages whose caption
 * carries the id they are given.
 */
#include "ui/result/DetailViews.h"

#include <string>

UINT RdtDetailTemplateId(int portCount) { return portCount == 8 ? 165 : 179; }

UINT RdtResultTemplateId(int portCount) {
    switch (portCount) {
    case 8: return 169;
    case 16: return 192;
    default: return 191;
    }
}

ui::DialogTemplate EmptyPageTemplate(UINT id, const char* caption) {
    ui::DialogTemplate t;
    t.caption = std::string(caption) + " (" + std::to_string(id) + ")";
    t.rect = {0, 0, 1000, 684};
    return t;
}
