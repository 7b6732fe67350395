#include "platform/acm/Acm.h"

MMRESULT acmFormatChooseW(ACMFORMATCHOOSE* choose) {
    return choose && choose->pwfx ? ACMERR_NOTPOSSIBLE : MMSYSERR_INVALPARAM;
}
void SetFormatChooser(TFormatChooser) {}
