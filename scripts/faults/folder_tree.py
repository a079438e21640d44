"""A generated folder to index: eligible text files in nested folders, and files the indexing must leave out."""
import os

from writes import expected_chunks, filler_text

KINDS = ("md", "txt", "py", "ts", "json", "rs", "yml", "csv", "css", "sql", "toml", "html", "js", "tsx", "jsx", "yaml")
FOLDERS = ("", "src", "src/core", "docs", "lib/deep/er", "notes")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def make_tree(root, rng, files, largest=4000):
    """Writes the tree; returns {full path: (bytes, chunks)} of the files that must be indexed."""
    eligible = {}
    for number in range(files):
        folder = rng.choice(FOLDERS)
        path = os.path.join(root, folder, f"file{number}.{rng.choice(KINDS)}")
        text = filler_text(rng, rng.randint(40, largest))
        write(path, text.encode())
        eligible[path] = (len(text), expected_chunks(len(text)))
    write(os.path.join(root, ".gitignore"), b"# generated\nignored/\n")
    for name, data in (("node_modules/pkg/index.js", b"module.exports = 1;"), (".git/config.json", b"{}"),
                       ("build/out.md", b"built"), ("ignored/secret.txt", b"secret"), ("empty.md", b""),
                       ("large.txt", b"x" * 256_001), ("latin1.txt", b"caf\xe9 au lait"), ("README", b"no kind"),
                       ("image.png", b"\x89PNG")):
        write(os.path.join(root, name), data)
    return eligible
