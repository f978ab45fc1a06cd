#!/bin/sh
# Draws the package's pictures from plain shapes with ImageMagick, so every
# picture is ours and can be remade: sh images/make-artwork.sh
#   ic_logo.png    the window's header logo (shown at 48 x 48)
#   device.png     the window's left panel: a computer and a phone with a QR code
#   PDFfolder.png  the icon of the spool folders
#   printer.png    the utility's printer
# The outputs are committed next to this script; the package installs them
# under <package folder>/images/ (PDFfolder.png also in the folder itself).
set -eu
cd "$(dirname "$0")"

# No time stamps or tool comments in the files: the same script gives the
# same bytes, so a rerun shows no change in git.
png() { # output, then the drawing
    out=$1
    shift
    convert "$@" -strip -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt "PNG32:$out"
}

orange='#F08A24'
ink='#3B3B46'
paper='#FFFFFF'

# Logo: an orange rounded square with a white sheet whose corner is folded.
png ic_logo.png -size 96x96 xc:none \
    -fill "$orange" -draw 'roundrectangle 2,2 93,93 20,20' \
    -fill "$paper" -draw 'polygon 30,18 56,18 70,32 70,78 30,78' \
    -fill '#F6C48F' -draw 'polygon 56,18 70,32 56,32' \
    -fill "$orange" -draw 'rectangle 38,44 62,48' -draw 'rectangle 38,54 62,58' -draw 'rectangle 38,64 54,68'

# A QR-like pattern of blocks: three finder squares and a scatter of modules.
qr_modules() { # x0 y0 module
    x0=$1 y0=$2 m=$3
    for f in '0 0' '14 0' '0 14'; do
        set -- $f
        fx=$((x0 + $1 * m)) fy=$((y0 + $2 * m))
        printf "rectangle %d,%d %d,%d " "$fx" "$fy" $((fx + 7 * m - 1)) $((fy + 7 * m - 1))
    done
    for cell in 9,1 10,3 8,5 11,6 9,8 12,9 15,9 18,8 20,10 8,11 10,12 13,12 16,13 19,12 \
                9,15 12,16 15,16 18,17 20,15 8,18 11,19 14,19 17,20 20,20 10,20 13,17; do
        cx=${cell%,*} cy=${cell#*,}
        px=$((x0 + cx * m)) py=$((y0 + cy * m))
        printf "rectangle %d,%d %d,%d " "$px" "$py" $((px + m - 1)) $((py + m - 1))
    done
}
finders_hollow() { # x0 y0 module: the light rings inside the finder squares
    x0=$1 y0=$2 m=$3
    for f in '0 0' '14 0' '0 14'; do
        set -- $f
        fx=$((x0 + $1 * m)) fy=$((y0 + $2 * m))
        printf "rectangle %d,%d %d,%d " $((fx + m)) $((fy + m)) $((fx + 6 * m - 1)) $((fy + 6 * m - 1))
    done
}
finders_core() {
    x0=$1 y0=$2 m=$3
    for f in '0 0' '14 0' '0 14'; do
        set -- $f
        fx=$((x0 + $1 * m)) fy=$((y0 + $2 * m))
        printf "rectangle %d,%d %d,%d " $((fx + 2 * m)) $((fy + 2 * m)) $((fx + 5 * m - 1)) $((fy + 5 * m - 1))
    done
}

# Device: a desktop computer whose screen shows a QR code, and a phone before
# it, on a transparent ground (the panel's colour shows through).
png device.png -size 512x840 xc:none \
    -fill '#D9CBBE' -draw 'ellipse 256,640 210,26 0,360' \
    -fill "$ink" -draw 'roundrectangle 46,250 466,540 18,18' \
    -fill "$paper" -draw 'rectangle 66,270 446,500' \
    -fill "$ink" -draw 'polygon 226,540 286,540 300,610 212,610' \
    -draw 'roundrectangle 170,604 342,622 8,8' \
    -fill "$ink" -draw "$(qr_modules 178 291 8)" \
    -fill "$paper" -draw "$(finders_hollow 178 291 8)" \
    -fill "$ink" -draw "$(finders_core 178 291 8)" \
    -fill "$orange" -draw 'roundrectangle 330,430 440,650 16,16' \
    -fill "$paper" -draw 'rectangle 340,452 430,620' \
    -fill "$ink" -draw 'circle 385,636 385,642' \
    -fill "$orange" -draw 'rectangle 352,520 418,528' -draw 'rectangle 352,540 404,548'

# Folder icon: a blue folder with a red PDF label.
png PDFfolder.png -size 512x512 xc:none \
    -fill '#3D7BD9' -draw 'roundrectangle 40,96 230,170 20,20' \
    -draw 'roundrectangle 40,130 472,436 28,28' \
    -fill '#5B95EA' -draw 'roundrectangle 40,168 472,436 28,28' \
    -fill '#E0392B' -draw 'roundrectangle 150,250 362,360 16,16' \
    -fill "$paper" -font DejaVu-Sans-Bold -pointsize 72 -gravity center -annotate +0+49 'PDF'

# Printer: body, the sheet going in at the top, the sheet coming out below.
png printer.png -size 128x128 xc:none \
    -fill "$paper" -stroke "$ink" -strokewidth 3 -draw 'rectangle 38,12 90,50' \
    -stroke none -fill "$ink" -draw 'roundrectangle 14,44 114,94 10,10' \
    -fill "$orange" -draw 'circle 98,58 98,62' \
    -fill '#8C8C99' -draw 'rectangle 28,78 100,84' \
    -fill "$paper" -stroke "$ink" -strokewidth 3 -draw 'rectangle 34,80 94,118' \
    -stroke none -fill "$ink" -draw 'rectangle 44,92 84,95' -draw 'rectangle 44,102 74,105'
