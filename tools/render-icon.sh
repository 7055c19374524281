#!/usr/bin/env bash
# Renders the 256x256 PNG icon from the scalable one. The PNG is committed so
# that building the package needs no SVG renderer; run this after editing
# the SVG (needs rsvg-convert, Debian package librsvg2-bin). The output holds
# no time stamp, so the same SVG gives the same PNG byte for byte.
set -euo pipefail
cd "$(dirname "$0")/../packaging/icons"
rsvg-convert --width 256 --height 256 --format png org.quillan.quillan.svg -o org.quillan.quillan.png
