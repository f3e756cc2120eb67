# Vexa Studio helper: runs Arabic tashkeel (diacritisation) with a customer-installed catt
# checkout. It does not modify the catt tree. It reads UTF-8 text from standard input and
# prints one JSON object on standard output.
import argparse
import json
import os
import sys
from pathlib import Path


def emit(payload, exit_code):
    sys.stdout.write(json.dumps(payload, ensure_ascii=False) + "\n")
    sys.stdout.flush()
    sys.exit(exit_code)


def main():
    for stream in (sys.stdout, sys.stdin):
        try:
            stream.reconfigure(encoding="utf-8")
        except Exception:
            pass

    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--catt-root", required=True)
    parser.add_argument("--model", default="models/best_eo_mlm_ns_epoch_193.pt")
    args = parser.parse_args()

    root = Path(args.catt_root).expanduser().resolve()
    if not root.is_dir():
        emit({"ok": False, "code": "not_found"}, 1)

    text = sys.stdin.read()
    if not text.strip():
        emit({"ok": True, "text": "", "model": "eo"}, 0)

    # The model runs on the processor so the editor keeps the graphics card.
    os.environ["CUDA_VISIBLE_DEVICES"] = ""
    sys.path.insert(0, str(root))
    os.chdir(root)

    try:
        import torch
        from eo_pl import TashkeelModel
        from tashkeel_tokenizer import TashkeelTokenizer
        from utils import remove_non_arabic
    except Exception:
        emit({"ok": False, "code": "no_python"}, 1)

    model_path = (root / args.model).resolve()
    if not model_path.is_file():
        emit({"ok": False, "code": "no_model"}, 1)

    try:
        tokenizer = TashkeelTokenizer()
        model = TashkeelModel(tokenizer, max_seq_len=1024, n_layers=6, learnable_pos_emb=False)
        model.load_state_dict(torch.load(str(model_path), map_location="cpu"))
        model.eval()
        cleaned = remove_non_arabic(text)
        if not cleaned.strip():
            answer = None
        else:
            result = model.do_tashkeel_batch([cleaned], 1, False)
            if isinstance(result, (list, tuple)) and len(result) > 0:
                answer = result[0]
            else:
                answer = str(result)
    except Exception:
        emit({"ok": False, "code": "failed"}, 1)

    if answer is None:
        emit({"ok": True, "text": text, "model": "eo"}, 0)
    emit({"ok": True, "text": answer, "model": "eo"}, 0)


if __name__ == "__main__":
    main()
