#pragma once
// The front-panel lamp's colour and lamp state, as the cores set them.

namespace wire {

enum TLedKind { lkRedLight, lkGreenLight, lkYellowLight, lkBulb, lkCustom };
enum TLedState { lsDisabled, lsOff, lsOn };

} // namespace wire
