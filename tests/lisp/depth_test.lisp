;;;; Chains far deeper than the C stack allows recursion: sorted input degrades the tree into
;;;; a chain, and every walk must still work. Run with a small C stack (ulimit -s 128).
(load (merge-pathnames "harness.lisp" *load-truename*) :verbose nil)
(load-module)

(defparameter +depth+ 5000)

(defun recurse (n) (if (zerop n) 0 (1+ (recurse (1- n)))))

(deftest the-stack-is-small-enough-to-matter ()
  ;; A plain recursion as deep as the chains below overflows this stack (and not the
  ;; default one).
  (check-signals storage-condition (recurse +depth+)))

(defun exercise-chain (keys)
  (let ((set (tree01)))
    (dolist (key keys) (check (funcall set 'insert key) t))
    (check (funcall set 'insert (first (last keys))) nil)
    (check (funcall set 'lookup (first (last keys))) (first (last keys)))
    (check (length (read-from-string (format nil "(~A)" (output-of (funcall set 'show)))))
           (length keys))
    ;; deletion at the far end of the chain, then drain it
    (check (funcall set 'delete (first (last keys))) (first (last keys)))
    (let ((drained (loop for item = (funcall set 'delete-min) while item collect item)))
      (check drained (sort (butlast (copy-list keys)) #'<)))
    (check (funcall set 'count) 0)))

(deftest ascending-and-descending-chains ()
  (let ((ascending (loop for i below +depth+ collect i)))
    (exercise-chain ascending)
    (exercise-chain (reverse ascending))))

(deftest chains-with-user-comparisons ()
  ;; A comparison the runtime does not know about: every walk goes node by node.
  (let ((original (fdefinition '<)))
    (with-redefined-function (< (lambda (a b) (funcall original a b)))
      (exercise-chain (loop for i below 2000 collect i)))))

(run-tests)
