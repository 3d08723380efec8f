#!/usr/bin/env python3
"""Builds the WordNet extract "wordnet.txt" of the core resource bundle from the WordNet 3.0
database that Debian's wordnet-base installs (/usr/share/wordnet).

One line a lemma: the key (lower case, "_" written as a space), a tab, then the lemma's senses of
every part of speech, best first (tag counts of cntlist.rev, then sense number), separated by 0x1E.
A sense is part of speech, definition, example and synonyms, separated by 0x1F; synonyms by ",".
The example is the first of the synset's that shows the lemma itself or one of its inflections in that
part of speech, and empty when none does.
Lines are sorted by the bytes of their UTF-8 keys, and every key is checked to be found by the
same byte-wise binary search the WordNet client uses.
"""
import argparse
import os
import re
import sys

RS, US = "\x1e", "\x1f"
PARTS = [("noun", "noun", "1"), ("verb", "verb", "2"), ("adj", "adjective", "3"), ("adv", "adverb", "4")]
SS_TYPES = {"n": "1", "v": "2", "a": "3", "s": "5", "r": "4"}
ADJ_MARKER = re.compile(r"\((a|p|ip)\)$")
QUOTED = re.compile(r'"([^"]*)"')


def clean(text):
    # Our separators and line ends must never appear inside a field.
    return re.sub(r"[\x00-\x1f]", " ", text).strip()


def read_tag_counts(folder):
    counts = {}
    with open(os.path.join(folder, "cntlist.rev"), encoding="utf-8") as f:
        for line in f:
            pieces = line.split()
            if len(pieces) != 3:
                continue
            key, _, count = pieces
            lemma, rest = key.split("%", 1)
            fields = rest.split(":")
            # The head word of satellites is left out: lemma, type, file and lex id identify a sense.
            ss_type = "3" if fields[0] == "5" else fields[0]
            counts[(lemma.lower(), ss_type, int(fields[1]), int(fields[2]))] = int(count)
    return counts


def read_synsets(path):
    synsets = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("  "):
                continue
            head, _, gloss = line.partition(" | ")
            fields = head.split()
            offset, lex_file, ss_type = fields[0], int(fields[1]), fields[2]
            word_count = int(fields[3], 16)
            words = []
            for i in range(word_count):
                word = ADJ_MARKER.sub("", fields[4 + 2 * i])
                lex_id = int(fields[5 + 2 * i], 16)
                words.append((word, lex_id))
            gloss = gloss.strip()
            quote = gloss.find('"')
            definition = (gloss if quote < 0 else gloss[:quote]).strip().rstrip(";").strip()
            examples = QUOTED.findall(gloss[quote:]) if quote >= 0 else []
            synsets[offset] = (lex_file, ss_type, words, clean(definition), [clean(e) for e in examples])
    return synsets


VOWELS = "aeiou"
# Words as examples show them: letters and digits, with an apostrophe or a full stop between two of them
# ("o'clock", "a.m"); a hyphen separates, so "ice-cream" shows "ice cream".
WORD = re.compile(r"[^\W_]+(?:['.][^\W_]+)*")


def words(text):
    return WORD.findall(text.lower())


def read_exceptions(folder):
    """Irregular forms by part of speech: base (words joined by "_") -> its inflected forms."""
    forms = {}
    for suffix, name, _ in PARTS:
        table = forms.setdefault(name, {})
        with open(os.path.join(folder, suffix + ".exc"), encoding="utf-8", errors="replace") as f:
            for line in f:
                pieces = line.split()
                for base in pieces[1:]:
                    table.setdefault(base.lower(), set()).add(pieces[0].lower())
    return forms


def doubles(word):
    """Whether English may double the last letter before a suffix ("hop": hopped, "big": bigger)."""
    return (len(word) >= 2 and word[-1] not in VOWELS + "wxy" and word[-2] in VOWELS
            and (len(word) == 2 or word[-3] not in VOWELS))


def regular_forms(word, part):
    """The word and its regular inflections in the part of speech, over-generated rather than missed."""
    forms = {word}
    ends_in_consonant_y = len(word) >= 2 and word[-1] == "y" and word[-2] not in VOWELS
    if part == "noun":
        forms |= {word + "s", word + "es"}
        if ends_in_consonant_y:
            forms.add(word[:-1] + "ies")
        if word.endswith("man"):
            forms.add(word[:-3] + "men")
    elif part == "verb":
        forms |= {word + "s", word + "es", word + "ed", word + "ing"}
        if word.endswith("e"):
            forms |= {word + "d", word[:-1] + "ing"}
        if word.endswith("ie"):
            forms.add(word[:-2] + "ying")
        if ends_in_consonant_y:
            forms |= {word[:-1] + "ies", word[:-1] + "ied"}
        if word.endswith("c"):
            forms |= {word + "ked", word + "king", word + "ks"}
        if doubles(word):
            forms |= {word + word[-1] + "ed", word + word[-1] + "ing"}
    else:
        forms |= {word + "er", word + "est"}
        if word.endswith("e"):
            forms |= {word + "r", word + "st"}
        if ends_in_consonant_y:
            forms |= {word[:-1] + "ier", word[:-1] + "iest"}
        if doubles(word):
            forms |= {word + word[-1] + "er", word + word[-1] + "est"}
    return forms


def lemma_forms(lemma, part, exceptions):
    """What shows a lemma in an example: its words in order, each as itself or one of its inflections in
    the sense's part of speech (regular, or irregular from WordNet's exception lists), or an irregular form
    of the whole phrase ("allowed for")."""
    table = exceptions.get(part, {})
    lemma = lemma.lower()
    per_word = [regular_forms(word, part) | set().union(*(set(words(f)) for f in table.get(word, ())))
                for word in words(lemma.replace("_", " "))]
    phrases = [words(form.replace("_", " ")) for form in table.get(lemma, ())]
    return per_word, phrases


def shows(example, forms):
    per_word, phrases = forms
    if not per_word:
        return False
    tokens = words(example)
    # A possessive shows its word: "the dog's bone".
    variants = [{token, token[:-2]} if token.endswith("'s") else {token} for token in tokens]
    n = len(per_word)
    for start in range(len(tokens) - n + 1):
        if all(variants[start + i] & per_word[i] for i in range(n)):
            return True
    return any(phrase and any(tokens[i:i + len(phrase)] == phrase for i in range(len(tokens)))
               for phrase in phrases)


def best_example(examples, lemma, part, exceptions):
    """The first example that shows the lemma or one of its forms. A synset's examples often show another
    of its members ("vacate" for "abandon"); such an example would teach the wrong word, so none is better."""
    forms = lemma_forms(lemma, part, exceptions)
    return next((example for example in examples if shows(example, forms)), "")


def build(folder):
    counts = read_tag_counts(folder)
    exceptions = read_exceptions(folder)
    senses = {}  # key -> list of (sort key, record)
    for order, (suffix, name, _) in enumerate(PARTS):
        synsets = read_synsets(os.path.join(folder, "data." + suffix))
        with open(os.path.join(folder, "index." + suffix), encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("  "):
                    continue
                fields = line.split()
                lemma = fields[0]
                synset_count = int(fields[2])
                offsets = fields[-synset_count:]
                key = lemma.lower().replace("_", " ")
                for number, offset in enumerate(offsets, start=1):
                    lex_file, ss_type, words, definition, examples = synsets[offset]
                    if not definition:
                        continue
                    lex_id = next((i for w, i in words if w.lower() == lemma.lower()), 0)
                    tags = counts.get((lemma.lower(), SS_TYPES[ss_type] if ss_type != "s" else "3", lex_file, lex_id), 0)
                    synonyms = []
                    for word, _ in words:
                        text = clean(word.replace("_", " ")).replace(",", " ")
                        if word.lower() != lemma.lower() and text and text not in synonyms:
                            synonyms.append(text)
                    example = best_example(examples, lemma, name, exceptions)
                    record = US.join([name, definition, example, ",".join(synonyms)])
                    senses.setdefault(key, []).append(((-tags, number, order), record))
    lines = []
    for key, items in senses.items():
        items.sort(key=lambda item: item[0])
        lines.append((key.encode("utf-8"), RS.join(record for _, record in items)))
    lines.sort(key=lambda item: item[0])
    return b"".join(k + b"\t" + r.encode("utf-8") + b"\n" for k, r in lines), [k for k, _ in lines]


def compare(a, b):
    return (a > b) - (a < b)  # bytes compare unsigned, a prefix first


def find_line(data, key):
    """The client's search: probe the line around the middle, move low past it or high before it."""
    low, high = 0, len(data)
    while low < high:
        mid = low + (high - low) // 2
        feed = data.rfind(b"\n", low, mid)
        start = feed + 1 if feed >= 0 else low
        end = data.find(b"\n", start)
        if end < 0:
            end = len(data)
        tab = data.find(b"\t", start, end)
        line_key = data[start:end if tab < 0 else tab]
        order = compare(line_key, key)
        if order < 0:
            low = min(high, end + 1)
        elif order > 0:
            high = start
        else:
            return data[start:end]
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dict", default="/usr/share/wordnet")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    data, keys = build(args.dict)
    missing = [k for k in keys if find_line(data, k) is None]
    if missing:
        sys.exit(f"wordnet: {len(missing)} keys not found by the binary search, e.g. {missing[:5]}")
    temporary = args.output + ".part"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, args.output)
    print(f"wordnet: {len(keys)} lemmas, {len(data)} bytes")


if __name__ == "__main__":
    main()
