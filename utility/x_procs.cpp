// The dialogs and the platform flags they choose by.
#include "utility/x_procs.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <cstdlib>
#include <ctime>

#include "utility/dialog_platform.h"

namespace quor {

// Text without a leading number gives 0, and a missing minor number counts as 0. "6.1.0-18-amd64"
// gives 6 | (1 << 8) = 0x0106. Each part keeps only its low 8 bits, so 256 becomes 0.
uint32_t PackPlatformVersion(const QString& Release) {
    static const QRegularExpression Pattern(QStringLiteral("^(\\d+)(?:\\.(\\d+))?"));
    const auto Match = Pattern.match(Release);
    if (!Match.hasMatch())
        return 0;
    const uint32_t Major = Match.captured(1).toUInt() & 0xFF;
    const uint32_t Minor = Match.captured(2).toUInt() & 0xFF;
    return Major | (Minor << 8);
}

uint32_t PlatformVersion() { return PackPlatformVersion(QSysInfo::kernelVersion()); }

// Compares the minor byte alone, with 0x5F being 95: 4.95 packs to 0x5F04 and passes, 6.1 packs to
// 0x0106 and does not.
bool VersionIsMinorVersion95(uint32_t Version) { return (Version & 0xFF00) >= 0x5F00; }

// Tests that bit 31 is clear, which holds for every value PackPlatformVersion returns, so by
// default the dialogs below take the message-box branch.
bool VersionIsNTFamily(uint32_t Version) { return Version < 0x80000000u; }

bool IsMinorVersion95 = VersionIsMinorVersion95(PlatformVersion());
bool IsNTFamily = VersionIsNTFamily(PlatformVersion());

namespace {
// The process's random numbers start from the clock, once.
const bool RandomSeeded = (std::srand(static_cast<unsigned>(std::time(nullptr))), true);
} // namespace

QString CutToBuffer(const QString& Text, int Limit) {
    qsizetype End = Text.indexOf(QChar(0));
    if (End < 0)
        End = Text.size();
    // Limit must be at least 1 for text that is cut. With Limit 100 and a surrogate pair at
    // indexes 99 and 100, End drops to 99 and the whole pair is left out.
    if (End > Limit) {
        End = Limit;
        if (Text.at(End - 1).isHighSurrogate())
            --End;
    }
    return Text.left(End);
}

int MessageBoxDialog(const QString& Caption, const QString& Text, uint32_t Flags) {
    return ApplicationMessageBox(CutToBuffer(Caption, MessageBoxCaptionLimit), CutToBuffer(Text, MessageBoxTextLimit),
                                 Flags);
}

bool ConfirmDialog(const QString& Message) {
    // Either flag is enough for the message box; both must be false to reach MessageDlg. Any
    // answer other than Yes counts as a refusal.
    if (IsMinorVersion95 || IsNTFamily)
        return MessageBoxDialog(QStringLiteral("Confirm"), Message, MB_ICONQUESTION | MB_YESNO) == IDYES;
    return DialogPlatform().MessageDlg(Message, mtConfirmation, mbYes | mbNo, 0) == mrYes;
}

void InformationDialog(const QString& Message) {
    if (IsMinorVersion95 || IsNTFamily) {
        MessageBoxDialog(QStringLiteral("Information"), Message, MB_ICONINFORMATION | MB_OK);
        return;
    }
    DialogPlatform().MessageDlg(Message, mtInformation, mbOK, 0);
}

} // namespace quor
