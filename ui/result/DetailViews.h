// The result pages and detail views of the operator program as the frame and
// the Main page use them: the two RDT result pages (RdtAllPortsDlg.h,
// RdtDetailDlg.h), the per-port MP detail window (MPDetailInfoDlg.h) and the
// drive snapshot that owns its detail window (DiskDetailDlg.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivemodel/DiskParam.h"
#include "threadmanage/IThreadManage.h"
#include "ui/core/Dialog.h"
#include "ui/result/DiskDetailDlg.h"
#include "ui/result/MPDetailInfoDlg.h"
#include "ui/result/RdtAllPortsDlg.h"
#include "ui/result/RdtDetailDlg.h"
#include "ui/result/ResultFlags.h"

// Template ids of the result pages by port count.
UINT RdtDetailTemplateId(int portCount);  // 165 for 8, else 179
UINT RdtResultTemplateId(int portCount);  // 169, 192, 191
// An empty page of the size of the frame's page area.
ui::DialogTemplate EmptyPageTemplate(UINT id, const char* caption);
