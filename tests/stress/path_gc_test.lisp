;;;; Nodes that only a walk's path still holds must survive collections. A comparison run
;;;; deep in a long chain unlinks the nodes the walk has passed, collects garbage and fills
;;;; the freed memory with other objects; the walk then comes back up its path, linking those
;;;; nodes in again, as the recursive formulation would. Paths this deep live in collector
;;;; memory, so this fails if that memory is not scanned or not kept. A set's key index names
;;;; only the nodes still in its tree (and a redefined comparison drops it), so the unlinked
;;;; nodes are held by the walk's path alone.
(load (merge-pathnames "../lisp/harness.lisp" *load-truename*) :verbose nil)
(load-module)

(defparameter +chain+ 300)

(defun churn ()
  "Collects, then allocates objects shaped like nodes, to take over freed memory."
  (let ((kept '()))
    (dotimes (round 3)
      (si:gc t)
      (dotimes (i 20000) (push (make-array 3 :initial-element :garbage) kept))
      (setf kept '()))))

(defun key (i) (+ i 1/2))

(defun chain (n)
  (let ((set (tree01)))
    (dotimes (i n set) (funcall set 'insert (key i)))))

(defun expected-listing (indices)
  (format nil "~{~A ~}" (mapcar #'key indices)))

(defun listing (set)
  (with-output-to-string (*standard-output*) (funcall set 'show)))

(deftest an-insertion-comes-back-up-through-unlinked-nodes ()
  (let ((set (chain +chain+))
        (original (fdefinition '<))
        (fired nil))
    (with-redefined-function (< (lambda (a b)
                                  (when (and (not fired) (eql b (key 250)))
                                    (setf fired t)
                                    (loop for k from 100 below 240 do (funcall set 'delete (key k)))
                                    (churn))
                                  (funcall original a b)))
      (check (funcall set 'insert (key 1000)) t))
    (check fired t)
    (check (listing set)
           (expected-listing (append (loop for i below +chain+ collect i) '(1000))))))

(deftest a-listing-goes-on-through-unlinked-nodes ()
  ;; A descending chain links each node to the next by its left subtree: the listing starts
  ;; at the far end with every node on its path, and the printer then unlinks most of them.
  (let* ((set (let ((s (tree01))) (dotimes (i +chain+ s) (funcall s 'insert (key (- +chain+ i))))))
         (table (copy-pprint-dispatch nil))
         (fired nil))
    (set-pprint-dispatch 'ratio
                         (lambda (stream n)
                           (unless fired
                             (setf fired t)
                             (loop for k from 100 below 230 do (funcall set 'delete (key k)))
                             (churn))
                           (let ((*print-pretty* nil)) (write n :stream stream)))
                         0 table)
    (check (let ((*print-pprint-dispatch* table) (*print-pretty* t)) (listing set))
           (expected-listing (loop for i from 1 to +chain+ collect i)))))

(run-tests)
