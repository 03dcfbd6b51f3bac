// The sidebar's icons as path texts in a 24-unit box.
#pragma once

#include <QString>

namespace qv::sidebar::glyphs {

// Holds each icon as SVG path data for a path parser. The texts use short forms the parser must
// accept: numbers run together as in 2-.9, arguments repeated without a new letter, and a relative
// m after Z, which counts from the start of the subpath just closed. Adjacent string pieces are
// joined as they stand, so a space at the end of a piece separates two numbers and must stay.
inline const QString kGroup = QStringLiteral(
    "M16 11c1.66 0 2.99-1.34 2.99-3S17.66 5 16 5s-3 1.34-3 3 1.34 3 3 3Zm-8 0c1.66 0 "
    "2.99-1.34 2.99-3S9.66 5 8 5 5 6.34 5 8s1.34 3 3 3Zm0 2c-2.33 0-7 1.17-7 3.5V19h14v-2.5C15 "
    "14.17 10.33 13 8 13Zm8 0c-.29 0-.62.02-.97.05 1.16.84 1.97 1.97 1.97 3.45V19h6v-2.5c0-2.33-"
    "4.67-3.5-7-3.5Z");
inline const QString kPeopleOutline = QStringLiteral(
    "M9 13.75c-2.34 0-7 1.17-7 3.5V19h14v-1.75c0-2.33-4.66-3.5-7-3.5ZM4.34 17c.84-.58 2.87-1.25 "
    "4.66-1.25s3.82.67 4.66 1.25H4.34ZM9 12c1.93 0 3.5-1.57 3.5-3.5S10.93 5 9 5 5.5 6.57 5.5 "
    "8.5 7.07 12 9 12Zm0-5c.83 0 1.5.67 1.5 1.5S9.83 10 9 10s-1.5-.67-1.5-1.5S8.17 7 9 7Zm7.04 "
    "6.81c1.16.84 1.96 1.96 1.96 3.44V19h4v-1.75c0-2.02-3.5-3.17-5.96-3.44ZM15 12c1.93 0 "
    "3.5-1.57 3.5-3.5S16.93 5 15 5c-.54 0-1.04.13-1.5.35.63.89 1 1.98 1 3.15s-.37 2.26-1 "
    "3.15c.46.22.96.35 1.5.35Z");
// The only path here with an arc command (A), so it asks more of a parser than the others.
inline const QString kAccount = QStringLiteral(
    "M12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2ZM7.07 18.28c.43-.9 "
    "3.05-1.78 4.93-1.78s4.51.88 4.93 1.78C15.57 19.36 13.86 20 12 20s-3.57-.64-4.93-1.72Zm11.29-"
    "1.45c-1.43-1.74-4.9-2.33-6.36-2.33s-4.93.59-6.36 2.33A7.95 7.95 0 0 1 4 12c0-4.41 3.59-8 "
    "8-8s8 3.59 8 8c0 1.82-.62 3.49-1.64 4.83ZM12 6c-1.94 0-3.5 1.56-3.5 3.5S10.06 13 12 13s3.5-"
    "1.56 3.5-3.5S13.94 6 12 6Zm0 5c-.83 0-1.5-.67-1.5-1.5S11.17 8 12 8s1.5.67 1.5 1.5S12.83 11 "
    "12 11Z");
inline const QString kPlus = QStringLiteral("M19 13h-6v6h-2v-6H5v-2h6V5h2v6h6v2Z");
inline const QString kClose = QStringLiteral(
    "M19 6.41 17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 "
    "17.59 13.41 12 19 6.41Z");
inline const QString kMenu = QStringLiteral("M3 18h18v-2H3v2Zm0-5h18v-2H3v2Zm0-7v2h18V6H3Z");
// The moves after Z start the lower dots at y = 8 + 2 = 10 and 10 + 6 = 16, which centres the
// three at 6, 12 and 18.
inline const QString kMoreVert = QStringLiteral(
    "M12 8c1.1 0 2-.9 2-2s-.9-2-2-2-2 .9-2 2 .9 2 2 2Zm0 2c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 "
    "2-2-.9-2-2-2Zm0 6c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2Z");
// The two inner outlines run against the outer one's direction, so they stay holes under both the
// winding and the even-odd fill rule.
inline const QString kLock = QStringLiteral(
    "M18 8h-1V6c0-2.76-2.24-5-5-5S7 3.24 7 6v2H6c-1.1 0-2 .9-2 2v10c0 1.1.9 2 2 2h12c1.1 0 "
    "2-.9 2-2V10c0-1.1-.9-2-2-2ZM9 6c0-1.66 1.34-3 3-3s3 1.34 3 3v2H9V6Zm9 14H6V10h12v10Z");
inline const QString kChevronLeft =
    QStringLiteral("M15.41 7.41 14 6l-6 6 6 6 1.41-1.41L10.83 12l4.58-4.59Z");
// kChevronLeft mirrored about x = 12: the tip at 8 there is at 16 here.
inline const QString kChevronRight =
    QStringLiteral("M10 6 8.59 7.41 13.17 12l-4.58 4.59L10 18l6-6-6-6Z");

}  // namespace qv::sidebar::glyphs
