// The bar-code entry dialog: one labelled edit box per port, laid out at
// every start for the stored port count, and "Finish" taking the texts of
// all 32 boxes.
#pragma once

#include <array>
#include <string>

#include "barcode/Kelpway.h"
#include "ui/core/Controls.h"
#include "ui/core/Dialog.h"

namespace barcode {

constexpr UINT IDD_KELPWAY = 102;
constexpr UINT IDC_CODE_FIRST = 1000;   // edit box of port i + 1: IDC_CODE_FIRST + i
constexpr UINT IDC_LABEL_FIRST = 1032;  // label "Port <i + 1>:": IDC_LABEL_FIRST + i
constexpr UINT IDC_FINISH = ui::IDOK_COMMAND;
constexpr UINT IDC_CANCEL = ui::IDCANCEL_COMMAND;

// The dialog template (id 102) with its sizes in pixels of the layer.
ui::DialogTemplate KelpwayTemplate();

// Where the run-time layout puts the controls, for a port count n, the
// template's client size W x H and the finishing button's size w x h. The
// columns and the buttons are exact pixel positions.
struct KelpwayLayout {
    int height = 0;                              // the dialog's new height; the width stays W
    std::array<ui::CPoint, KELPWAY_CODE_COUNT> label{};
    std::array<ui::CPoint, KELPWAY_CODE_COUNT> box{};
    std::array<bool, KELPWAY_CODE_COUNT> shown{};
    ui::CPoint finish;
    ui::CPoint cancel;
};
KelpwayLayout LayOut(int n, int W, int H, int w, int h);

class CKelpwayDlg : public ui::CDialog {
public:
    CKelpwayDlg();

    BYTE m_byPortCount;
    // The texts the 32 boxes open with; those "Finish" found in them.
    std::array<std::string, KELPWAY_CODE_COUNT> m_strCodes;

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    // Enter finishes from any box, as the default button does; Tab goes on
    // to the next shown box in port order.
    BOOL PreTranslateMessage(MSG* msg) override;

private:
    void ApplyLayout();
    void FocusNextBox();
    void FocusBox(ui::CEdit& box);

    std::array<ui::CEdit, KELPWAY_CODE_COUNT> m_edits;
};

}  // namespace barcode
