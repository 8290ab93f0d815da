#!/bin/bash
# Makes the identical files of a tree one file: every regular file whose
# content, mode and owner equal those of another becomes a hard link to it.
# The prefix template shares most of its files with the Wine runtime, so the
# bundle and its archive hold them once.
#
# Usage: link_identical_files.sh DIR
#
# Only for a tree that nobody writes into (an application bundle): a change
# to one of the linked names would change all of them. Links stay links,
# empty files stay apart. Prints how many files became links and the bytes
# that saves.
set -euo pipefail

(($# == 1)) || {
  echo "usage: $0 DIR" >&2
  exit 2
}
[[ -d $1 ]] || {
  echo "link_identical_files: not a directory: $1" >&2
  exit 1
}

perl -MFile::Find -MDigest::SHA -e '
  use strict;
  use warnings;
  my %by_shape;
  find({ no_chdir => 1, wanted => sub {
    my @st = lstat($_) or return;
    return unless -f _ && $st[7] > 0;
    push @{ $by_shape{join ":", $st[7], $st[2], $st[4], $st[5]} }, [$_, $st[0], $st[1]];
  } }, $ARGV[0]);
  my ($linked, $saved) = (0, 0);
  for my $shape (sort keys %by_shape) {
    my $files = $by_shape{$shape};
    next unless @$files > 1;
    my %first;
    for my $file (sort { $a->[0] cmp $b->[0] } @$files) {
      my ($path, $dev, $ino) = @$file;
      my $digest = Digest::SHA->new(256)->addfile($path, "b")->hexdigest;
      my $keep = $first{$digest};
      if (!$keep) { $first{$digest} = $file; next }
      next if $keep->[1] == $dev && $keep->[2] == $ino;
      my $temporary = "$path.link-$$";
      link($keep->[0], $temporary) or die "cannot link $keep->[0]: $!\n";
      rename($temporary, $path) or die "cannot replace $path: $!\n";
      $linked++;
      $saved += (split /:/, $shape)[0];
    }
  }
  printf "link_identical_files: %d files linked, %.1f MiB saved\n", $linked, $saved / 1048576;
' "$1"
